// The legacy agents' message codec: checksum, counters, compression and cipher, with
// the replay checks portald applies to every frame it reads.
#include <tv_crypto/secure_msg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <agent_constants/agent_constants.h>
#include <line_format/lineFormat.hpp>
#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <shared/randombytes.h>
#include <tv_crypto/cipher_op.h>
#include <tv_crypto/md5_op.h>

#include "keystore_internal.h"
#include "secure_msg_internal.h"

namespace
{
constexpr size_t kPayloadCapacity = 65536;
constexpr size_t kCompressedCapacity = 65524;
constexpr size_t kChecksumSize = 32;
// 32 checksum + 5 random + 10 global + 1 + 4 local + 1 = 53. The global digits start at 37 and the
// local ones at 48, the colons sit at 47 and 52, and the text begins at 53.
constexpr size_t kHeaderEnd = 53; // checksum, random, global ":", local ":"
// Keeps the local counter within its four digits.
constexpr unsigned int kLocalCounterLast = 9997;

// Totals since the last printout, shared by every thread and key table of the process.
std::atomic<unsigned long> g_bytes_before {0};
std::atomic<unsigned long> g_bytes_after {0};
std::atomic<unsigned int> g_messages {0};

// TV_AddKey() fills cipher_key only in these two modes, so reading and creating messages both stop
// here otherwise.
bool cipherKeys(const agent_keystore_t* keys)
{
    if (keys->mode != KEYS_ENCRYPTION && keys->mode != KEYS_DUAL)
    {
        merror("Wrong key store usage, it should have been initialized in ENCRYPTION or DUAL mode");
        return false;
    }
    return true;
}

// Messages reach the log as at most 64 characters, every byte outside
// printable ASCII escaped.
std::string shown(const char* text, size_t length)
{
    std::string out;
    base::logging::appendEscapedPrintable(out, std::string_view(text, std::min<size_t>(length, 64)));
    return out;
}

// The global counter decides first: against a saved 4 and 9000, the pair 5 and 1 is newer, while 4
// and 9000 itself is not.
bool newer(unsigned int global, unsigned int local, const agent_keyentry_t* entry)
{
    return global > entry->global_counter || (global == entry->global_counter && local > entry->local_counter);
}

// A digest that cannot be computed counts as a mismatch. checksum points into the message and has
// no terminator, hence the fixed 32-byte compare.
bool checksumMatches(const char* checksum, const char* data, size_t length)
{
    os_md5 digest;
    return TV_MD5_Str(data, static_cast<long>(length), digest) == 0 && memcmp(digest, checksum, kChecksumSize) == 0;
}

// Lenient: a pair that is not newer is delivered with 4 and not stored.
int lenientCheck(agent_keyentry_t* entry, unsigned int global, unsigned int local, bool* stored)
{
    if (!newer(global, local, entry))
    {
        return 4;
    }
    entry->global_counter = global;
    entry->local_counter = local;
    *stored = true;
    return 0;
}

// Current form, under the entry lock.
int checkCurrent(agent_keystore_t* keys, int id, unsigned int global, unsigned int local, const char* srcip)
{
    // Results: 0 accepts and saves the pair, 1 is a repeat, 3 is refused as an authentication
    // error, 4 is delivered unsaved. The checksum has been verified by now, so a damaged message
    // cannot move the counters.
    const tv_secmsg_detail::Options& options = tv_secmsg_detail::options();
    agent_keyentry_t* entry = keys->entries[id];
    bool stored = false;
    int result = 0;
    if (options.verify_msg_id)
    {
        // Must come before the comparisons, which use the pair held in the entry. Refused messages
        // do not change the count, so the reload repeats until one is accepted.
        if (entry->received_since_store >= static_cast<unsigned int>(options.recv_counter_flush))
        {
            ReloadCounter(keys, static_cast<unsigned int>(id), entry->id);
        }
        // With 7 and 20 saved, the pair 6 and 500 gives 3, 7 and 20 gives 1, and 7 and 21 passes.
        if (global < entry->global_counter)
        {
            mdebug1("(1404): Authentication error. Wrong key or corrupt payload. Message received from agent '%s' at "
                    "'%s'.",
                    entry->id, srcip);
            return 3;
        }
        if (global == entry->global_counter && local <= entry->local_counter)
        {
            mwarn("Duplicate error:  global: %u, local: %u, saved global: %u, saved local:%u", global, local,
                  entry->global_counter, entry->local_counter);
            merror("(1407): Duplicated counter for '%s'.", entry->name);
            return 1;
        }
        entry->global_counter = global;
        entry->local_counter = local;
        stored = true;
    }
    else
    {
        result = lenientCheck(entry, global, local, &stored);
    }
    if (stored)
    {
        // With a flush value of 3, the first three messages raise the count from 0 to 3, the
        // fourth stores the pair and leaves the count at 1, and the seventh stores again.
        if (entry->received_since_store >= static_cast<unsigned int>(options.recv_counter_flush))
        {
            StoreCounter(keys, id, global, local);
            entry->received_since_store = 0;
        }
        ++entry->received_since_store;
    }
    return result;
}

// Legacy form, under the entry lock: no periodic store.
int checkLegacy(agent_keyentry_t* entry, unsigned int global, unsigned int local)
{
    if (!tv_secmsg_detail::options().verify_msg_id)
    {
        bool stored = false;
        return lenientCheck(entry, global, local, &stored);
    }
    if (newer(global, local, entry))
    {
        entry->global_counter = global;
        entry->local_counter = local;
        return 0;
    }
    // An exact repeat of the saved pair is refused without a log line, an older pair is logged.
    // Both give 1, whereas checkCurrent() gives 3 for a lower global.
    if (global != entry->global_counter || local != entry->local_counter)
    {
        mwarn("Duplicate error:  msg_count: %u, time: %u, saved count: %u, saved_time:%u", local, global,
              entry->local_counter, entry->global_counter);
        merror("(1407): Duplicated counter for '%s'.", entry->name);
    }
    return 1;
}

// Takes apart what CreateSecMSG() builds, with the counters checked last. *output points into this
// thread's buffer, so the text must be used or copied before the same thread reads another
// message, and must not be freed. It is set only for results 0 and 4.
int readCurrent(agent_keystore_t* keys, int id, const char* text, size_t length, const char* srcip,
                size_t* final_size, char** output)
{
    agent_keyentry_t* entry = keys->entries[id];
    size_t skip = 0;
    // The loop ends at the compressed data: the first byte of a zlib stream has 8 in its low four
    // bits, which "!" (0x21) does not.
    while (skip < length && text[skip] == '!')
    {
        ++skip;
    }
    // Each connection thread decompresses into its own buffer, made on its first message.
    static thread_local const std::unique_ptr<char[]> payload(new char[kPayloadCapacity + 1]);
    char* const clear = payload.get();
    const unsigned long size = TV_ZlibUncompress(text + skip, clear, length - skip, kPayloadCapacity);
    if (size == 0)
    {
        mdebug1("(2202): Error uncompressing string. Message received from agent '%s' at '%s'", entry->id, srcip);
        return 2;
    }
    // From 53 bytes on, index 52 exists, so the colon tests below stay inside the message. Exactly
    // 53 bytes is a message with empty text.
    if (size <= kHeaderEnd - 1)
    {
        mdebug1("Decompressed message too short from agent '%s'", entry->id);
        return 2;
    }
    if (!checksumMatches(clear, clear + kChecksumSize, size - kChecksumSize))
    {
        mdebug1("(1406): Checksum mismatch. Message received from agent '%s' at '%s'.", entry->id, srcip);
        return 2;
    }
    char* end = nullptr;
    const auto global = static_cast<unsigned int>(strtoul(clear + 37, &end, 10));
    // The colons show that both numbers have their fixed width; a message without them is refused
    // before its numbers reach the saved counters.
    if (clear[47] != ':')
    {
        merror("(1403): Incorrectly formatted message from agent '%s' (host '%s').", entry->id, srcip);
        return 2;
    }
    const auto local = static_cast<unsigned int>(strtoul(clear + 48, &end, 10));
    if (clear[52] != ':')
    {
        merror("(1403): Incorrectly formatted message from agent '%s' (host '%s').", entry->id, srcip);
        return 2;
    }
    // Only the counters need the lock. Decompressing and hashing ran without it, on data of this
    // thread.
    TV_MutexLock locked(&entry->lock);
    const int result = checkCurrent(keys, id, global, local, srcip);
    if (result == 0 || result == 4)
    {
        *output = clear + kHeaderEnd;
        *final_size = size - kHeaderEnd;
    }
    return result;
}

// *output points into the caller's cleartext buffer here, and *final_size counts the closing zero
// byte; readCurrent() differs in both.
int readLegacy(agent_keyentry_t* entry, char* text, size_t length, const char* srcip, size_t* final_size,
               char** output)
{
    // At least 53 bytes are required, which keeps the fixed offsets below, the highest being 49,
    // inside the text.
    if (length <= kHeaderEnd - 1)
    {
        mdebug1("Message too short from agent '%s'", entry->id);
        return 2;
    }
    // The zero byte written after the text is part of what the checksum covers.
    if (!checksumMatches(text + 1, text + 33, length - 32))
    {
        mdebug1("(1406): Checksum mismatch. Message received from agent '%s' at '%s'.", entry->id, srcip);
        return 2;
    }
    // ":" is at 0 and the checksum at 1 to 32, so the global counter starts at 33 and the local
    // one at 44. strtoul() stops at the first character that is not a digit.
    const auto global = static_cast<unsigned int>(strtoul(text + 33, nullptr, 10));
    const auto local = static_cast<unsigned int>(strtoul(text + 44, nullptr, 10));
    TV_MutexLock locked(&entry->lock);
    const int result = checkLegacy(entry, global, local);
    if (result != 0 && result != 4)
    {
        return result;
    }
    char* start = strchr(text + 49, ':');
    if (start == nullptr)
    {
        merror("(1403): Incorrectly formatted message from agent '%s' (host '%s').", entry->id, srcip);
        return 2;
    }
    ++start;
    *output = start;
    *final_size = strlen(start) + 1;
    return result;
}
} // namespace

// The frame's prefix selects the cipher and the first deciphered byte selects the message form.
// Returns 0 or 4 with *output set, 1 to 3 for a refused message, -1 for a wrong table mode. id is
// not checked and must be a valid position; cleartext needs room for a zero byte after the
// deciphered text.
int ReadSecMSG(agent_keystore_t* keys, char* buffer, char* cleartext, int id, unsigned int msg_size,
               size_t* final_size, const char* srcip, char** output)
{
    if (!cipherKeys(keys))
    {
        return -1;
    }
    agent_keyentry_t* entry = keys->entries[id];
    int cipher = TV_CIPHER_BLOWFISH;
    size_t length = 0;
    {
        // Released before the message is parsed, because readCurrent() and readLegacy() take the
        // same lock and a default mutex can block a thread that locks it twice.
        TV_MutexLock locked(&entry->lock);
        int deciphered = 0;
        if (msg_size >= 4 && strncmp(buffer, "#AES", 4) == 0 && buffer[4] == ':')
        {
            cipher = TV_CIPHER_AES;
            deciphered = TV_AES_Str(buffer + 5, cleartext, entry->cipher_key, static_cast<long>(msg_size) - 4, 0);
            length = deciphered > 0 ? static_cast<size_t>(deciphered) : 0;
        }
        else if (buffer[0] == ':')
        {
            deciphered = TV_BF_Str(buffer + 1, cleartext, entry->cipher_key, static_cast<long>(msg_size), 0);
            length = msg_size;
        }
        else
        {
            mdebug1("(1403): Incorrectly formatted message from agent '%s' (host '%s').", entry->id, srcip);
            return 2;
        }
        if (deciphered <= 0)
        {
            mdebug1("(1404): Authentication error. Wrong key or corrupt payload. Message received from agent '%s' at "
                    "'%s'.",
                    entry->id, entry->address != nullptr ? entry->address->ip : "");
            return 3;
        }
    }
    // Only deciphered bytes are read: with AES the padding makes the text shorter.
    cleartext[length] = '\0';
    // 3 stands when neither form is recognised. That includes a legacy ":" text inside an AES
    // frame, since the legacy form is accepted with Blowfish only.
    int result = 3;
    if (cleartext[0] == '!')
    {
        result = readCurrent(keys, id, cleartext, length, srcip, final_size, output);
    }
    else if (cleartext[0] == ':' && cipher == TV_CIPHER_BLOWFISH)
    {
        result = readLegacy(entry, cleartext, length, srcip, final_size, output);
    }
    else
    {
        mdebug1("(1404): Authentication error. Wrong key or corrupt payload. Message received from agent '%s' at "
                "'%s'.",
                entry->id, srcip);
    }
    if (result == 0 || result == 4)
    {
        // CreateSecMSG() answers in the cipher of the agent's last delivered message and loads it
        // without the entry lock, hence the atomic store. Refused messages leave it unchanged.
        __atomic_store_n(&entry->cipher, cipher, __ATOMIC_SEQ_CST);
    }
    return result;
}

// Header and text get a checksum in front, then are compressed, padded and enciphered. Returns the
// number of bytes to send, 0 when the message cannot be built, or -1 for a wrong table mode or an
// unknown cipher. msg_encrypted must hold TV_SECMSG_OUTPUT_SIZE bytes.
ssize_t CreateSecMSG(agent_keystore_t* keys, const char* msg, size_t msg_length, char* msg_encrypted,
                     unsigned int id)
{
    if (!cipherKeys(keys))
    {
        return -1;
    }
    if (msg_length == 0 || msg_length > KELTO_SECMSG_MAX_TEXT)
    {
        // At most once an hour, and at once when the clock went back.
        static portald::common::ProcessLogThrottle report {3'600'000'000'000, nullptr,
                                                           portald::common::ThrottleClock::Wall};
        if (report.record(portald::common::nsOfSeconds(time(nullptr))).report)
        {
            merror("Incorrect message size: %lu", static_cast<unsigned long>(msg_length));
        }
        mdebug1("(1405): Message size not valid: '%s'.", shown(msg, msg_length).c_str());
        return 0;
    }
    agent_keyentry_t* entry = keys->entries[id];
    const int cipher = __atomic_load_n(&entry->cipher, __ATOMIC_SEQ_CST);
    const char* prefix = nullptr;
    switch (cipher)
    {
        case TV_CIPHER_BLOWFISH: prefix = KELTO_SECMSG_BLOWFISH_PREFIX; break;
        case TV_CIPHER_AES: prefix = KELTO_SECMSG_AES_PREFIX; break;
        default: return -1;
    }
    // Sixteen bits give at most 65535, so the field is always five digits wide.
    const auto random = static_cast<unsigned short>(w_random_uint() & 0xffffU);
    msg_encrypted[TV_SECMSG_OUTPUT_SIZE - 1] = '\0';

    // The lock on the sender slot is held until the function returns, so two threads cannot draw
    // the same pair or write the counter file out of order.
    agent_keyentry_t* sender = keys->entries[keys->count];
    TV_MutexLock locked(&sender->lock);
    ReloadCounter(keys, keys->count, TV_SECMSG_SENDER_FILE);
    tv_secmsg_detail::SenderPair& pair = tv_secmsg_detail::senderPair();
    // The increment follows the reset, so after 9997 comes global + 1 with local 1, and local 0 is
    // not sent.
    if (pair.local >= kLocalCounterLast)
    {
        pair.local = 0;
        ++pair.global;
    }
    // A later failure does not give the number back: it leaves a gap instead of a pair used twice.
    ++pair.local;

    // The first 32 bytes stay free for the checksum. The header always has 5 + 10 + 1 + 4 + 1 = 21
    // characters, which fixed offsets in the reader need: random 4321, global 7 and local 12 give
    // "043210000000007:0012:".
    char plain[kPayloadCapacity + 1];
    const int header =
        snprintf(plain + kChecksumSize, sizeof plain - kChecksumSize, "%05hu%010u:%04u:", random, pair.global, pair.local);
    // The room is not tested again here; the limit on msg_length above has to keep this copy
    // inside plain.
    memcpy(plain + kChecksumSize + header, msg, msg_length);
    const size_t plainLength = kChecksumSize + static_cast<size_t>(header) + msg_length;
    os_md5 checksum;
    // The digest covers the header as well as the text, so an altered counter also fails the
    // check.
    TV_MD5_Str(plain + kChecksumSize, static_cast<long>(plainLength - kChecksumSize), checksum);
    memcpy(plain, checksum, kChecksumSize);

    // Room for up to eight "!" before the stream.
    char padded[8 + kCompressedCapacity + 1];
    const unsigned long compressed = TV_ZlibCompress(plain, padded + 8, plainLength, kCompressedCapacity);
    if (compressed == 0)
    {
        merror("(2201): Error compressing string: '%s'.", shown(plain + kChecksumSize, plainLength - kChecksumSize).c_str());
        return 0;
    }
    // One to eight marks bring the length to a multiple of 8, the Blowfish block size: 21 bytes
    // get 3 and 16 bytes get 8, both ending at 24. There is always at least one, because a leading
    // "!" is how ReadSecMSG() recognises this form.
    const size_t marks = 8 - compressed % 8;
    // The marks end exactly where the stream begins, so nothing has to be moved; with 3 marks the
    // text starts at padded + 5.
    char* text = padded + 8 - marks;
    memset(text, '!', marks);
    const size_t paddedLength = marks + compressed;

    // fetch_add() returns the value before the addition, so this message's own size is added again
    // to get the new total.
    const unsigned long before = g_bytes_before.fetch_add(plainLength) + plainLength;
    const unsigned long after = g_bytes_after.fetch_add(paddedLength) + paddedLength;
    const unsigned int count = g_messages.fetch_add(1) + 1;
    if (count > static_cast<unsigned int>(tv_secmsg_detail::options().comp_average_printout))
    {
        // 2000 bytes before and 500 after print as 25%. before includes this message and cannot be
        // 0 in the division.
        mdebug1("Event count after '%u': %lu->%lu (%lu%%)", count, before, after, after * 100 / before);
        g_bytes_before.store(0);
        g_bytes_after.store(0);
        g_messages.store(0);
    }

    const size_t prefixLength = strlen(prefix);
    // Copied without a terminator and left in clear, since the reader chooses the cipher by it.
    memcpy(msg_encrypted, prefix, prefixLength);
    const int ciphered = TV_SecMsgCipher(text, msg_encrypted + prefixLength, entry->cipher_key,
                                         static_cast<long>(paddedLength), 1, cipher);
    if (ciphered <= 0)
    {
        // Never hand out a buffer that was not enciphered.
        merror("Could not encipher a message for agent '%s'.", entry->id);
        return 0;
    }

    // Opened on first need and kept for later messages. A failure is reported but does not stop
    // the message, whose pair is then held in memory only.
    if (sender->counter_file == nullptr)
    {
        char path[256];
        bool created = false;
        if (tv_secmsg_detail::counterPath(TV_SECMSG_SENDER_FILE, path, sizeof path))
        {
            sender->counter_file = tv_secmsg_detail::openCounterFile(path, &created);
            if (sender->counter_file == nullptr)
            {
                report_counter_open_failure(path, errno, 1);
            }
        }
    }
    if (sender->counter_file != nullptr)
    {
        // The pair is written before the caller gets the message to send.
        tv_secmsg_detail::writePair(sender->counter_file, pair.global, pair.local);
    }
    // Enciphering can yield more bytes than went in because of block padding, so the larger of the
    // two sizes counts.
    return static_cast<ssize_t>(prefixLength + std::max(paddedLength, static_cast<size_t>(ciphered)));
}

void TV_SetKeyCipher(agent_keystore_t* keys, int cipher)
{
    // Without agents entries[0] is the sender slot, which must not be changed here. Agents after
    // the first keep their cipher.
    if (keys->count > 0)
    {
        __atomic_store_n(&keys->entries[0]->cipher, cipher, __ATOMIC_SEQ_CST);
    }
}
