// Tests of the message codec and counter files: both ciphers at every size, refused
// sizes, padding, counters, strict and lenient replay checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <agent_constants/agent_constants.h>
#include <shared/queue_linked_op.h>
#include <shared/validate_op.h>
#include <tv_crypto/cipher_op.h>
#include <tv_crypto/keystore.h>
#include <tv_crypto/md5_op.h>
#include <tv_crypto/secure_msg.h>

#include "cipher_internal.h"
#include "secure_msg_internal.h"

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

// A missing file gives an empty string, just as an empty file does, so a comparison with "" holds
// in either case.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, so the text is flushed and the file closed when the statement ends.
// An existing file is cut short and rewritten in place, which keeps it the same file; tests that
// need a different file behind a path write a new name and rename it.
void put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string md5(const std::string& text)
{
    os_md5 out;
    TV_MD5_Str(text.data(), static_cast<long>(text.size()), out);
    return out;
}

// The generator is fixed by its seed, so a failing case repeats exactly. Such bytes hardly
// compress, which keeps the deflated stream about as long as the input, and zero bytes may occur
// among them.
std::string noise(size_t size, unsigned int seed)
{
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
    {
        c = static_cast<char>(random());
    }
    return out;
}

// The payload an agent builds: checksum, random, counters, text.
std::string payload(unsigned int global, unsigned int local, const std::string& text)
{
    char header[32];
    // The header takes 5 + 10 + 1 + 4 + 1 = 21 characters while the local counter stays below
    // 10000. With the 32-character checksum in front, the text starts at offset 53. The fixed
    // random number makes equal arguments give equal payloads.
    snprintf(header, sizeof header, "%05hu%010u:%04u:", static_cast<unsigned short>(4242), global, local);
    const std::string body = header + text;
    return md5(body) + body;
}

// Compressed and padded with "!" to the 8-byte block.
std::string padded(const std::string& clear)
{
    // Short or random input can grow under zlib, hence the 64 spare bytes.
    std::vector<char> out(clear.size() + 64);
    const unsigned long size = TV_ZlibCompress(clear.data(), out.data(), clear.size(), out.size() - 1);
    EXPECT_GT(size, 0u);
    // The number of marks runs from 1 to 8: a stream of 31 bytes gets one, and a stream of 24
    // bytes gets a full block of eight.
    return std::string(8 - size % 8, '!') + std::string(out.data(), size);
}

// The outcome of one ReadSecMSG call; the text is filled in only for codes 0 and 4 and is
// otherwise empty.
struct Read
{
    int rc;
    std::string text;
};

// Each test gets its own directory and makes it the working directory, because the counter files
// are found by the relative path queue/rids. Working directory, key path, options path and
// descriptor limit belong to the whole process, so TearDown puts each of them back.
class SecureMessages : public ::testing::Test
{
protected:
    fs::path m_dir;
    fs::path m_oldCwd;
    // Zeroed because start() frees the table before its first load, so the free must find an empty
    // one.
    agent_keystore_t m_keys {};

    // Indexes into the entries, which follow the order of the lines in client.keys: web has id
    // 001, db has id 002.
    static constexpr int kWeb = 0;
    static constexpr int kDb = 1;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/tv_secmsg_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir);
        fs::create_directories("queue/rids");
        // The two keys differ, so a message sealed for one agent cannot be opened as the other's.
        put(m_dir / "client.keys", "001 web any " + std::string(64, 'a') + "\n002 db 10.0.0.0/8 " +
                                       std::string(64, 'b') + "\n");
        TEST_TV_SetKeysFile((m_dir / "client.keys").c_str());
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
        tv_secmsg_detail::resetState();
        // With the limit this high no counter file is closed for its descriptor number; only the
        // descriptor limit test lowers it.
        set_rids_fd_limit(INT_MAX);
    }
    void TearDown() override
    {
        // Freeing the table stores counters that are still pending, through relative paths. It
        // therefore has to come before the working directory is left and the directory removed.
        TV_FreeKeys(&m_keys);
        TEST_TV_SetKeysFile(nullptr);
        TEST_w_set_internal_options_path(nullptr);
        tv_secmsg_detail::resetState();
        set_rids_fd_limit(INT_MAX);
        fs::current_path(m_oldCwd);
        fs::remove_all(m_dir);
    }
    // A daemon start: options read, table loaded, counters loaded.
    void start(const std::string& options = "", int mode = KEYS_ENCRYPTION)
    {
        // The options must be on disk before the state is reset and the table loaded, since a
        // start reads them afresh.
        put(m_dir / "internal_options.conf", options);
        // On a second call this acts as the clean stop: pending counters go to their files here,
        // and TV_StartCounter reads them back below.
        TV_FreeKeys(&m_keys);
        tv_secmsg_detail::resetState();
        TV_ReadKeys(&m_keys, mode, 0);
        TV_StartCounter(&m_keys);
    }
    const char* key(int agent) const { return m_keys.entries[agent]->cipher_key; }

    // Seals a text as the manager does. The form comes from the table entry, so the entry's cipher
    // is set first and stays set afterwards. Each successful call also uses up one number of the
    // sender counter, which is shared by both agents.
    std::string create(int agent, const std::string& text, int cipher)
    {
        m_keys.entries[agent]->cipher = cipher;
        std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
        const ssize_t size = CreateSecMSG(&m_keys, text.data(), text.size(), out.data(), agent);
        EXPECT_GT(size, 0);
        return size > 0 ? std::string(out.data(), static_cast<size_t>(size)) : "";
    }
    Read read(int agent, const std::string& wire)
    {
        // ReadSecMSG takes a writable buffer, so it gets a copy with a zero byte after it. The
        // size passed leaves out the first character of the prefix.
        std::vector<char> buffer(wire.begin(), wire.end());
        buffer.push_back('\0');
        std::vector<char> clear(wire.size() + 17);
        size_t size = 0;
        char* text = nullptr;
        const int rc = ReadSecMSG(&m_keys, buffer.data(), clear.data(), agent,
                                  static_cast<unsigned int>(wire.size() - 1), &size, "192.0.2.7", &text);
        // Only codes 0 and 4 deliver a text, so the pointer is followed for these two alone, and
        // copied while the local buffers still exist.
        return {rc, (rc == 0 || rc == 4) ? std::string(text, size) : ""};
    }
    // The deciphered bytes of a message, padding included.
    std::string decipher(int agent, const std::string& wire)
    {
        const bool aes = wire.rfind(KELTO_SECMSG_AES_PREFIX, 0) == 0;
        const std::string body = wire.substr(aes ? 5 : 1);
        std::vector<char> out(body.size() + 16);
        const int size = TV_SecMsgCipher(body.data(), out.data(), key(agent), static_cast<long>(body.size()), 0,
                                         aes ? TV_CIPHER_AES : TV_CIPHER_BLOWFISH);
        EXPECT_GT(size, 0);
        // For AES the cipher call returns the clear length with its own padding taken off.
        // Blowfish adds none, so there the clear text is as long as the body.
        return std::string(out.data(), aes ? static_cast<size_t>(size) : body.size());
    }
    // The payload a message carries.
    std::string inside(int agent, const std::string& wire)
    {
        const std::string clear = decipher(agent, wire);
        // The first byte of a zlib stream has 8 in its low four bits, while "!" is 0x21, so this
        // search can't run into the stream.
        const size_t skip = clear.find_first_not_of('!');
        std::vector<char> out(65537);
        const unsigned long size =
            TV_ZlibUncompress(clear.data() + skip, out.data(), clear.size() - skip, out.size() - 1);
        return std::string(out.data(), size);
    }
    // A message enciphered as an agent would.
    std::string seal(int agent, const std::string& clear, int cipher)
    {
        // AES adds up to 16 bytes to the input, which the spare 32 cover. Blowfish input has to be
        // in whole 8-byte blocks already, since nothing is padded here.
        std::vector<char> out(clear.size() + 32);
        const int size = TV_SecMsgCipher(clear.data(), out.data(), key(agent), static_cast<long>(clear.size()), 1,
                                         cipher);
        EXPECT_GT(size, 0);
        if (cipher == TV_CIPHER_AES)
        {
            return KELTO_SECMSG_AES_PREFIX + std::string(out.data(), static_cast<size_t>(size));
        }
        return KELTO_SECMSG_BLOWFISH_PREFIX + std::string(out.data(), clear.size());
    }
    std::string counterFile(const std::string& name) const { return slurp(m_dir / "queue/rids" / name); }
};

TEST_F(SecureMessages, BothCiphersRoundTripAtEverySize)
{
    start();
    for (const int cipher : {TV_CIPHER_BLOWFISH, TV_CIPHER_AES})
    {
        for (const size_t size : {size_t {1}, size_t {53}, size_t {4000}, size_t {KELTO_SECMSG_MAX_TEXT}})
        {
            // The 4000 bytes of one letter shrink to almost nothing, while the noise sizes test
            // streams about as long as their text, up to the longest text allowed.
            const std::string text = size == 4000 ? std::string(size, 'x') : noise(size, static_cast<unsigned>(size));
            const std::string wire = create(kWeb, text, cipher);
            ASSERT_EQ(wire.rfind(cipher == TV_CIPHER_AES ? "#AES:" : ":", 0), 0u);
            // Answers follow the cipher of the last accepted message.
            m_keys.entries[kWeb]->cipher = 1 - cipher;
            const Read got = read(kWeb, wire);
            EXPECT_EQ(got.rc, 0) << cipher << " " << size;
            EXPECT_EQ(got.text, text) << cipher << " " << size;
            // The entry was set to the other cipher just before the read, so equality here shows
            // that ReadSecMSG took the form from the message and stored it.
            EXPECT_EQ(m_keys.entries[kWeb]->cipher, cipher);
        }
    }
}

// Setting the cipher of a single-entry table changes how its first agent's messages are
// sealed and leaves the others alone; on an empty table it does nothing.
TEST_F(SecureMessages, KeyCipherSetsTheFirstEntrysForm)
{
    start();
    // Set before the loop so that the first pass, which asks for Blowfish, would show a change
    // that spilled over to the second entry.
    m_keys.entries[kDb]->cipher = TV_CIPHER_AES;
    for (const auto& [cipher, prefix] : {std::pair {TV_CIPHER_BLOWFISH, ":"}, std::pair {TV_CIPHER_AES, "#AES:"}})
    {
        SCOPED_TRACE(prefix);
        TV_SetKeyCipher(&m_keys, cipher);
        std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
        const ssize_t size = CreateSecMSG(&m_keys, "text", 4, out.data(), kWeb);
        ASSERT_GT(size, 0);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(size)).rfind(prefix, 0), 0u);
        EXPECT_EQ(m_keys.entries[kDb]->cipher, TV_CIPHER_AES);
    }
    // There are no entries here at all, so the call must look at the count before it touches the
    // first one.
    agent_keystore_t empty {};
    TV_SetKeyCipher(&empty, TV_CIPHER_AES);
    EXPECT_EQ(empty.count, 0u);
}

TEST_F(SecureMessages, SizesOutsideTheRangeAndWrongTablesAreRefused)
{
    start();
    std::vector<char> out(TV_SECMSG_OUTPUT_SIZE);
    // One buffer serves both refusals: a length of 0, and one byte above the limit. Both give 0,
    // while an unknown cipher or a table in the wrong mode gives -1.
    const std::string longest(KELTO_SECMSG_MAX_TEXT + 1, 'y');
    EXPECT_EQ(CreateSecMSG(&m_keys, longest.data(), 0, out.data(), kWeb), 0);
    EXPECT_EQ(CreateSecMSG(&m_keys, longest.data(), longest.size(), out.data(), kWeb), 0);
    m_keys.entries[kWeb]->cipher = 2;
    EXPECT_EQ(CreateSecMSG(&m_keys, "ping", 4, out.data(), kWeb), -1);

    // The same keys loaded in raw mode hold nothing to encipher with, so sending and receiving are
    // both refused. The message read has a known prefix and one whole block, so its shape is not
    // the cause.
    start("", KEYS_RAW);
    EXPECT_EQ(CreateSecMSG(&m_keys, "ping", 4, out.data(), kWeb), -1);
    EXPECT_EQ(read(kWeb, ":12345678").rc, -1);
}

TEST_F(SecureMessages, PaddingFillsTheLastBlockAndIsNeverEmpty)
{
    start();
    bool sawFull = false;
    bool sawSeven = false;
    // Lengths 1 to 40 come round four times, each time with other bytes. Odd lengths go to
    // Blowfish and even ones to AES, because the length and the cipher both follow from i.
    for (unsigned int i = 0; i < 160; ++i)
    {
        const std::string text = noise(1 + i % 40, i);
        const int cipher = i % 2 == 0 ? TV_CIPHER_BLOWFISH : TV_CIPHER_AES;
        const std::string wire = create(kWeb, text, cipher);
        const std::string clear = decipher(kWeb, wire);
        const size_t marks = clear.find_first_not_of('!');
        const size_t stream = clear.size() - marks;
        // A 24-byte stream must have 8 marks and a 31-byte stream 1, so the clear text ends on a
        // block boundary in both cases.
        ASSERT_EQ(marks, 8 - stream % 8) << i;
        ASSERT_EQ(clear.size() % 8, 0u);
        if (cipher == TV_CIPHER_BLOWFISH)
        {
            EXPECT_EQ(wire.size(), 1 + clear.size());
        }
        else
        {
            // PKCS#7 always adds: 24 padded bytes give 32 and a result of 37.
            EXPECT_EQ(wire.size(), 5 + (clear.size() / 16 + 1) * 16);
        }
        sawFull = sawFull || marks == 8;
        // One mark means that the stream filled seven bytes of its last block, hence the name.
        sawSeven = sawSeven || marks == 1;
    }
    // Without these two checks the loop could pass without ever meeting either end of the padding
    // range.
    EXPECT_TRUE(sawFull);
    EXPECT_TRUE(sawSeven);
}

TEST_F(SecureMessages, SenderLocalCounterRunsFromOneTo9997)
{
    // Written before start(), which loads the sender counter.
    put(m_dir / "queue/rids/sender_counter", "7:9995:");
    start();
    std::vector<std::string> headers;
    for (int i = 0; i < 3; ++i)
    {
        // The counters follow the 32-character checksum and the five random digits, so they begin
        // at 37. Ten digits, a colon, four digits and a colon make 16 characters.
        headers.push_back(inside(kWeb, create(kWeb, "m", TV_CIPHER_AES)).substr(37, 16));
    }
    // The stored local number is the last one used, so sending goes on at 9996. After 9997 the
    // global number rises by one and the local one starts again at 1.
    EXPECT_THAT(headers, ::testing::ElementsAre("0000000007:9996:", "0000000007:9997:", "0000000008:0001:"));
    // The file is overwritten without being cut short: "8:1:" replaces the first four characters
    // of "7:9997:" and leaves "97:" behind.
    EXPECT_EQ(counterFile("sender_counter"), "8:1:97:");
}

TEST_F(SecureMessages, CounterFileReadsUpToItsFirstPair)
{
    // A shorter pair written over a longer one leaves an old tail.
    put(m_dir / "queue/rids/001", "124:1:97:");
    put(m_dir / "queue/rids/002", "garbage");
    start();
    // Only 124 and 1 count; the 97 after them is the rest of a longer pair. The file without a
    // pair leaves db at 0 and 0.
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 124u);
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 1u);
    EXPECT_EQ(m_keys.entries[kDb]->global_counter, 0u);
    EXPECT_EQ(m_keys.entries[kDb]->local_counter, 0u);
}

TEST_F(SecureMessages, StrictModeRefusesReplaysAndOlderCounters)
{
    start("portald.verify_msg_id=1\n");
    const std::string first = create(kWeb, "first", TV_CIPHER_BLOWFISH);
    const std::string second = create(kWeb, "second", TV_CIPHER_BLOWFISH);
    // The later message is read first. A gap in the numbers is fine, and the saved pair becomes
    // 0:2.
    EXPECT_EQ(read(kWeb, second).rc, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read(kWeb, second).rc, 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Duplicate error:  global: 0, local: 2, saved global: 0, saved local:2"));
    EXPECT_THAT(log, HasSubstr("(1407): Duplicated counter for 'web'."));
    EXPECT_EQ(read(kWeb, first).rc, 1);
    // Only the global number is raised by hand; the local one stays at 2 from the message accepted
    // above.
    const unsigned int global = m_keys.entries[kWeb]->global_counter = 5;
    // A high local number does not make up for an older global one: 4:9000 against a saved 5:2 is
    // refused, and the saved pair stays as it was.
    EXPECT_EQ(read(kWeb, seal(kWeb, padded(payload(global - 1, 9000, "old")), TV_CIPHER_AES)).rc, 3);
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 5u);
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 2u);
}

TEST_F(SecureMessages, LenientModeDeliversReplaysWithoutStoringThem)
{
    start();
    const std::string first = create(kWeb, "first", TV_CIPHER_AES);
    const std::string second = create(kWeb, "second", TV_CIPHER_AES);
    EXPECT_EQ(read(kWeb, second).rc, 0);
    const Read again = read(kWeb, first);
    EXPECT_EQ(again.rc, 4);
    EXPECT_EQ(again.text, "first");
    // Had the replayed 0:1 been stored, the saved pair would have gone backwards from 0:2.
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 2u);
}

TEST_F(SecureMessages, ReplayAfterCleanRestartIsRefusedInStrictMode)
{
    // A flush count of 10 keeps the three messages below in memory, so only the stop can write
    // them.
    const std::string options = "portald.verify_msg_id=1\nportald.recv_counter_flush=10\n";
    start(options);
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i)
    {
        sent.push_back(create(kWeb, "event " + std::to_string(i), TV_CIPHER_AES));
        ASSERT_EQ(read(kWeb, sent.back()).rc, 0);
    }
    // Not yet flushed; a clean stop stores it.
    EXPECT_EQ(counterFile("001"), "");
    start(options);
    EXPECT_EQ(counterFile("001"), "0:3:");
    // The reloaded pair is 0:3, so 0:1 and 0:2 are older and 0:3 is equal. Had the stop stored
    // nothing, the new table would start from 0:0 and accept them again.
    for (const std::string& wire : sent)
    {
        EXPECT_EQ(read(kWeb, wire).rc, 1);
    }
    // The exit hook's path stores what is newer than the file and nothing else.
    const std::string next = create(kWeb, "next", TV_CIPHER_AES);
    ASSERT_EQ(read(kWeb, next).rc, 0);
    TV_StoreAllCounters(&m_keys);
    EXPECT_EQ(counterFile("001"), "0:4:");
    EXPECT_EQ(counterFile("002"), "");
}

TEST_F(SecureMessages, EveryAgentStoresItsOwnPairAfterTheFlushCount)
{
    start("portald.recv_counter_flush=10\n");
    // A busy agent never delays a quiet one's store.
    for (int i = 0; i < 25; ++i)
    {
        ASSERT_EQ(read(kDb, create(kDb, "busy", TV_CIPHER_BLOWFISH)).rc, 0);
    }
    std::string eleventh;
    for (int i = 0; i < 11; ++i)
    {
        const std::string wire = create(kWeb, "quiet", TV_CIPHER_BLOWFISH);
        ASSERT_EQ(read(kWeb, wire).rc, 0);
        // The tenth message has just been read; the store happens with the one after it.
        if (i == 9)
        {
            EXPECT_EQ(counterFile("001"), "") << "stored before its eleventh message";
        }
        eleventh = wire;
    }
    // The sender counter is shared, so the 25 messages to db used numbers 1 to 25 and web's eleven
    // carry 26 to 36.
    EXPECT_EQ(counterFile("001"), "0:36:");
    // db stored its 11th (local 11) and 21st (local 21) messages.
    EXPECT_EQ(counterFile("002"), "0:21:");
    // Each agent that has stored a pair keeps one open file in this list, however often it stored.
    EXPECT_EQ(m_keys.open_counter_files->elements, 2u);
}

TEST_F(SecureMessages, MalformedMessagesGetTheirCodes)
{
    start();
    const std::string good = payload(1, 1, "text");
    struct Case
    {
        const char* name;
        std::string wire;
        int rc;
    };
    // The cases work from the outside inwards: prefix, block size, key, first mark of the clear
    // text, zlib stream, payload length, checksum and separator. Code 3 goes with failures up to
    // the first mark, code 2 with an unknown prefix and with bad contents.
    const std::vector<Case> cases {
        {"unknown prefix", "hello world", 2},
        {"Blowfish body not in whole blocks", ":" + noise(13, 1), 3},
        {"AES under another agent's key", "#AES:" + seal(kDb, padded(good), TV_CIPHER_AES).substr(5), 3},
        {"AES body not in whole blocks", "#AES:" + noise(21, 2), 3},
        {"neither form", seal(kWeb, "########", TV_CIPHER_BLOWFISH), 3},
        {"legacy form under AES", seal(kWeb, ":" + std::string(63, '0'), TV_CIPHER_AES), 3},
        {"not a zlib stream", seal(kWeb, "!!!!" + noise(12, 3), TV_CIPHER_BLOWFISH), 2},
        {"payload of 52 bytes", seal(kWeb, padded(good.substr(0, 52)), TV_CIPHER_AES), 2},
        {"checksum mismatch", seal(kWeb, padded(std::string(32, '0') + good.substr(32)), TV_CIPHER_AES), 2},
        {"bad separator", seal(kWeb, padded([&] {
                                   std::string body = good.substr(32);
                                   // Offset 47 of the payload is the colon between the two
                                   // counters, 32 + 5 + 10, and the body starts at 32. The
                                   // checksum is made again afterwards, so that the separator is
                                   // the only thing wrong.
                                   body[47 - 32] = '-';
                                   return md5(body) + body;
                               }()),
                               TV_CIPHER_AES),
         2},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(read(kWeb, test.wire).rc, test.rc) << test.name;
    }
    // Several refused messages carried 1:1; had one of them been stored, the valid 1:1 below would
    // count as a replay.
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 0u);
    const Read empty = read(kWeb, seal(kWeb, padded(payload(1, 1, "")), TV_CIPHER_AES));
    EXPECT_EQ(empty.rc, 0) << "a payload of 53 bytes is an empty message";
    EXPECT_EQ(empty.text, "");
}

TEST_F(SecureMessages, LegacyBlowfishFormIsAccepted)
{
    start("portald.verify_msg_id=1\n");
    // ":" checksum, global at 33, local at 44, a field to the next ":", the text; the
    // checksum covers the zero byte after the last block too.
    std::string rest = "0000000042:0007:field:hello legacy";
    // The clear text has to fill whole Blowfish blocks: 33 + 34 = 67 bytes grow by five spaces to
    // 72.
    while ((33 + rest.size()) % 8 != 0)
    {
        rest += ' ';
    }
    const std::string wire = seal(kWeb, ":" + md5(rest + std::string(1, '\0')) + rest, TV_CIPHER_BLOWFISH);
    const Read got = read(kWeb, wire);
    EXPECT_EQ(got.rc, 0);
    // The 34 is the length of the rest before filling, so five spaces are expected, then the zero
    // byte. The reader trims neither.
    EXPECT_EQ(got.text, std::string("hello legacy") + std::string(rest.size() - 34, ' ') + '\0');
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 42u);
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 7u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read(kWeb, wire).rc, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "an identical legacy pair is refused silently";
    // These 48 bytes are whole blocks with the right first mark, so it is the contents that are
    // refused.
    EXPECT_EQ(read(kWeb, seal(kWeb, ":" + std::string(47, '0'), TV_CIPHER_BLOWFISH)).rc, 2);
}

TEST_F(SecureMessages, ReplacedCounterFileIsReadAgain)
{
    start();
    ASSERT_EQ(read(kWeb, create(kWeb, "one", TV_CIPHER_AES)).rc, 0);
    ReloadCounter(&m_keys, kWeb, "001");
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 1u) << "the same file is not read again";
    put(m_dir / "queue/rids/001.new", "500:3:");
    // The rename puts a different file behind the same path, which is what makes the next reload
    // read it.
    fs::rename(m_dir / "queue/rids/001.new", m_dir / "queue/rids/001");
    ReloadCounter(&m_keys, kWeb, "001");
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 500u);
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 3u);

    // The sender's own file is followed before every message.
    put(m_dir / "queue/rids/sender.new", "90:10:");
    fs::rename(m_dir / "queue/rids/sender.new", m_dir / "queue/rids/sender_counter");
    // No reload is called here: CreateSecMSG itself notices the new file, takes 90:10 from it and
    // sends the next number, 11.
    EXPECT_EQ(inside(kWeb, create(kWeb, "two", TV_CIPHER_AES)).substr(37, 16), "0000000090:0011:");
}

TEST_F(SecureMessages, KeyReloadKeepsCountersAndFreesCounterNodes)
{
    start("portald.verify_msg_id=1\nportald.recv_counter_flush=10\n");
    std::vector<std::string> sent;
    // The eleventh message stores 0:11 and the twelfth stays in memory, so finding 0:12 in the
    // file later shows that the key reload wrote the pending pair.
    for (int i = 0; i < 12; ++i)
    {
        sent.push_back(create(kWeb, "x", TV_CIPHER_BLOWFISH));
        ASSERT_EQ(read(kWeb, sent.back()).rc, 0);
    }
    ASSERT_EQ(m_keys.open_counter_files->elements, 1u);
    ASSERT_EQ(TV_UpdateKeys(&m_keys), 0);
    // The old entries are gone after the reload, so nodes left in this list would point at freed
    // ones.
    EXPECT_EQ(m_keys.open_counter_files->elements, 0u);
    EXPECT_EQ(counterFile("001"), "0:12:");
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 12u);
    // The new entry took over 0:12, so the last message is still a replay.
    EXPECT_EQ(read(kWeb, sent.back()).rc, 1);
    TV_RemoveCounter("001");
    EXPECT_FALSE(fs::exists(m_dir / "queue/rids/001"));
}

TEST_F(SecureMessages, FilesAtOrAboveTheDescriptorLimitAreClosedAfterEachStore)
{
    start("portald.recv_counter_flush=10\n");
    // Every descriptor is at or above 0, so each counter file is closed again right after its
    // store.
    set_rids_fd_limit(0);
    for (int i = 0; i < 11; ++i)
    {
        ASSERT_EQ(read(kWeb, create(kWeb, "x", TV_CIPHER_AES)).rc, 0);
    }
    EXPECT_EQ(counterFile("001"), "0:11:");
    EXPECT_EQ(m_keys.entries[kWeb]->counter_file, nullptr);
    EXPECT_EQ(m_keys.open_counter_files->elements, 0u);
}

// Messages made and opened by the standard tools, as the agents' own code would.
TEST_F(SecureMessages, AesMessagesMatchPythonAndOpensslEnc)
{
    start();
    // AES-256 takes 32 bytes, the first half of the 64-character key text, used as they are and
    // not decoded.
    const std::string aesKey = std::string(key(kWeb)).substr(0, 32);
    std::string keyHex;
    std::string ivHex;
    char hex[3];
    // The unsigned type matters: a negative char would be widened and print more than the two
    // digits that fit into hex.
    for (const unsigned char c : aesKey)
    {
        snprintf(hex, sizeof hex, "%02x", c);
        keyHex += hex;
    }
    for (const unsigned char c : std::string(KELTO_AES_IV))
    {
        snprintf(hex, sizeof hex, "%02x", c);
        ivHex += hex;
    }
    // With -K and -iv openssl uses the raw key and vector and derives nothing from a password. Its
    // default PKCS#7 padding is what the "#AES:" form carries.
    const std::string enc = "openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex;
    // In build mode the script writes a padded stream with counters 3 and 9. In its other mode it
    // strips the marks, checks the checksum and prints what follows offset 53.
    put(m_dir / "agent.py", R"(import hashlib, sys, zlib
mode = sys.argv[1]
if mode == "build":
    body = b"%05d%010d:%04d:" % (77, 3, 9) + b"from the agent"
    stream = zlib.compress(hashlib.md5(body).hexdigest().encode() + body, 9)
    sys.stdout.buffer.write(b"!" * (8 - len(stream) % 8) + stream)
else:
    data = sys.stdin.buffer.read().lstrip(b"!")
    payload = zlib.decompress(data)
    assert hashlib.md5(payload[32:]).hexdigest().encode() == payload[:32], "checksum"
    sys.stdout.buffer.write(payload[53:])
)");
    // The relative names work because SetUp made the test's directory the current one.
    ASSERT_EQ(system(("python3 agent.py build | " + enc + " -out agent.bin").c_str()), 0);
    const Read got = read(kWeb, "#AES:" + slurp(m_dir / "agent.bin"));
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.text, "from the agent");
    EXPECT_EQ(m_keys.entries[kWeb]->global_counter, 3u);
    EXPECT_EQ(m_keys.entries[kWeb]->local_counter, 9u);

    const std::string wire = create(kWeb, "from the manager", TV_CIPHER_AES);
    put(m_dir / "manager.bin", wire.substr(5));
    // Python comes last in the pipe, so its exit status is the one returned and a failed checksum
    // assertion fails this line.
    ASSERT_EQ(system((enc + " -d -in manager.bin | python3 agent.py open > manager.txt").c_str()), 0);
    EXPECT_EQ(slurp(m_dir / "manager.txt"), "from the manager");
}

TEST(Blowfish, MeetsThePublishedVariableKeyVectors)
{
    // Key bytes F0 E1 D2 ... taken 1 to 24 long, plaintext FEDCBA9876543210.
    const unsigned char key[24] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B,
                                   0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // The entry at index n - 1 belongs to a key of the first n bytes.
    const unsigned long long expected[24] = {
        0xF9AD597C49DB005EULL, 0xE91D21C1D961A6D6ULL, 0xE9C2B70A1BC65CF3ULL, 0xBE1E639408640F05ULL,
        0xB39E44481BDB1E6EULL, 0x9457AA83B1928C0DULL, 0x8BB77032F960629DULL, 0xE87A244E2CC85E82ULL,
        0x15750E7A4F4EC577ULL, 0x122BA70B3AB64AE0ULL, 0x3A833C9AFFC537F6ULL, 0x9409DA87A90F6BF2ULL,
        0x884F80625060B8B4ULL, 0x1F85031C19E11968ULL, 0x79D9373A714CA34FULL, 0x93142887EE3BE15CULL,
        0x03429E838CE2D14BULL, 0xA4299E27469FF67BULL, 0xAFD5AED1C1BC96A8ULL, 0x10851C0E3858DA9FULL,
        0xE6F51ED79B9DB21FULL, 0x64A6E14AFD36B46FULL, 0x80C7D7D45A5479ADULL, 0x05044B62FA52D080ULL};
    const unsigned char plain[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const unsigned char zero[8] = {};
    for (size_t length = 1; length <= 24; ++length)
    {
        unsigned char out[8];
        // One block under a zero vector is the plain block cipher.
        ASSERT_TRUE(tv_crypto_detail::blowfishCbc(plain, out, 8, key, length, zero, true));
        unsigned long long got = 0;
        for (const unsigned char byte : out)
        {
            // The first byte ends up on top, so F9 AD 59 ... becomes 0xF9AD59..., the order in
            // which the table is written.
            got = got << 8 | byte;
        }
        EXPECT_EQ(got, expected[length - 1]) << "key length " << length;
        unsigned char back[8];
        ASSERT_TRUE(tv_crypto_detail::blowfishCbc(out, back, 8, key, length, zero, false));
        EXPECT_EQ(memcmp(back, plain, 8), 0);
    }
}

TEST(Blowfish, EveryCharacterOfTheMessageKeyCounts)
{
    const std::string text(16, 'p');
    std::string keyText(KEYS_CIPHER_SIZE, 'k');
    char first[16];
    char second[16];
    ASSERT_EQ(TV_BF_Str(text.data(), first, keyText.c_str(), 16, 1), 1);
    // The two keys differ in their last character alone. A cipher that read only the front of the
    // key would give equal outputs below.
    keyText.back() = 'j';
    ASSERT_EQ(TV_BF_Str(text.data(), second, keyText.c_str(), 16, 1), 1);
    EXPECT_NE(memcmp(first, second, 16), 0);
    char back[16];
    ASSERT_EQ(TV_BF_Str(second, back, keyText.c_str(), 16, 0), 1);
    EXPECT_EQ(std::string(back, 16), text);
    // Twelve bytes are not whole blocks, so the call reports 0 instead of padding them.
    EXPECT_EQ(TV_BF_Str(text.data(), first, keyText.c_str(), 12, 1), 0);
}
} // namespace
