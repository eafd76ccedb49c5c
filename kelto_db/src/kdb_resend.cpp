// Remembered answers of changing kdb.sock requests by request id and text, for resends.
#include "kdb_resend.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>

#include <kelto_db/kdb_db.h>
#include <shared/debug_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>

#include "kdb_peer.h"

namespace
{
constexpr uint32_t kNone = UINT32_MAX;
// The answer length of a request a worker still runs.
constexpr uint32_t kRunning = UINT32_MAX;

struct Record
{
    unsigned char digest[sizeof(kdb_served_key_t::digest)];
    // The clock's milliseconds at the answer, cut to 32 bits: ages are far below 2^31.
    uint32_t done_at;
    // The next younger answered record, or the next free one.
    uint32_t next;
    // Where the answer's bytes begin in the ring.
    uint32_t answer_at;
    uint32_t answer_length;
};
static_assert(sizeof(Record) == 32);

constexpr uint32_t kSlots = 2 * KDB_RESEND_REQUESTS_MAX;
static_assert((kSlots & (kSlots - 1)) == 0, "the index is masked");
constexpr size_t kRingBytes = KDB_RESEND_HELD_MAX - KDB_RESEND_REQUESTS_MAX * sizeof(Record) - kSlots * sizeof(uint32_t);
static_assert(kRingBytes >= 4 * KDB_ANSWER_SIZE);

std::mutex g_mutex;
std::condition_variable g_finished;
// All in one block: the records, then the index (a record's number + 1, 0 when free),
// then the ring of answers, written in the order of the answers, which is the order
// in which they go.
Record* g_records = nullptr;
uint32_t* g_slots = nullptr;
char* g_ring = nullptr;
// Records ever handed out; those above were never touched.
uint32_t g_used = 0;
uint32_t g_free = kNone;
uint32_t g_oldest = kNone;
uint32_t g_newest = kNone;
size_t g_ring_start = 0;
size_t g_ring_held = 0;

// Called with g_mutex held, as everything below.
void allocate()
{
    if (g_records)
    {
        return;
    }
    // Zeroed pages of a block this size are mapped untouched: only what is used is resident.
    auto* block = static_cast<char*>(calloc(1, KDB_RESEND_HELD_MAX));
    if (!block)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    g_records = reinterpret_cast<Record*>(block);
    g_slots = reinterpret_cast<uint32_t*>(block + KDB_RESEND_REQUESTS_MAX * sizeof(Record));
    g_ring = block + KDB_RESEND_HELD_MAX - kRingBytes;
}

uint32_t home(const unsigned char* digest)
{
    uint32_t bits;
    memcpy(&bits, digest, sizeof(bits));
    return bits & (kSlots - 1);
}

// The slot holding the digest's record, or the free slot where it would go.
uint32_t slotOf(const unsigned char* digest)
{
    uint32_t slot = home(digest);
    while (g_slots[slot] != 0 && memcmp(g_records[g_slots[slot] - 1].digest, digest, sizeof(Record::digest)) != 0)
    {
        slot = (slot + 1) & (kSlots - 1);
    }
    return slot;
}

uint32_t find(const kdb_served_key_t& key)
{
    return g_slots[slotOf(key.digest)] - 1;
}

// Linear probing: the records after it in its run move back so that each stays reachable.
void unindex(uint32_t record)
{
    uint32_t hole = slotOf(g_records[record].digest);
    for (uint32_t next = (hole + 1) & (kSlots - 1); g_slots[next] != 0; next = (next + 1) & (kSlots - 1))
    {
        const uint32_t wanted = home(g_records[g_slots[next] - 1].digest);
        // It stays when its home lies cyclically in (hole, next].
        const bool stays = hole <= next ? hole < wanted && wanted <= next : hole < wanted || wanted <= next;
        if (!stays)
        {
            g_slots[hole] = g_slots[next];
            hole = next;
        }
    }
    g_slots[hole] = 0;
}

void release(uint32_t record)
{
    unindex(record);
    g_records[record].next = g_free;
    g_free = record;
}

// The oldest answered request goes, and its answer's bytes with it.
void forgetOldest()
{
    const uint32_t record = g_oldest;
    g_oldest = g_records[record].next;
    if (g_oldest == kNone)
    {
        g_newest = kNone;
    }
    g_ring_start = (g_ring_start + g_records[record].answer_length) % kRingBytes;
    g_ring_held -= g_records[record].answer_length;
    release(record);
}

void forgetOld(uint32_t now)
{
    while (g_oldest != kNone && now - g_records[g_oldest].done_at > KDB_RESEND_WINDOW_MS)
    {
        forgetOldest();
    }
}

// A record for the request about to run; false when every record is running one, and
// the request then runs unremembered.
bool reserve(const kdb_served_key_t& key)
{
    if (g_free == kNone && g_used == KDB_RESEND_REQUESTS_MAX)
    {
        if (g_oldest == kNone)
        {
            return false;
        }
        forgetOldest();
    }
    uint32_t record = g_free;
    if (record != kNone)
    {
        g_free = g_records[record].next;
    }
    else
    {
        record = g_used++;
    }
    memcpy(g_records[record].digest, key.digest, sizeof(key.digest));
    g_records[record].answer_length = kRunning;
    g_slots[slotOf(key.digest)] = record + 1;
    return true;
}

// The ring's bytes wrap at its end.
void ringWrite(size_t offset, const char* bytes, size_t length)
{
    const size_t first = std::min(length, kRingBytes - offset);
    memcpy(g_ring + offset, bytes, first);
    memcpy(g_ring, bytes + first, length - first);
}

void ringRead(size_t offset, char* bytes, size_t length)
{
    const size_t first = std::min(length, kRingBytes - offset);
    memcpy(bytes, g_ring + offset, first);
    memcpy(bytes + first, g_ring, length - first);
}
} // namespace

std::string_view kdb_request_id(const char* request, size_t length)
{
    const size_t text = strnlen(request, length);
    if (text + 1 >= length)
    {
        return {};
    }
    const std::string_view id(request + text + 1, length - text - 1);
    if (id.size() > kdb_vocabulary::kRequestIdMax
        || id.find_first_not_of(kdb_vocabulary::kRequestIdDigits) != std::string_view::npos)
    {
        return {};
    }
    return id;
}

kdb_served_key_t kdb_served_key(std::string_view id, std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(context, id.data(), id.size()) != 1 || EVP_DigestUpdate(context, "", 1) != 1
        || EVP_DigestUpdate(context, text.data(), text.size()) != 1
        || EVP_DigestFinal_ex(context, digest, nullptr) != 1)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    EVP_MD_CTX_free(context);
    kdb_served_key_t key;
    memcpy(key.digest, digest, sizeof(key.digest));
    return key;
}

bool kdb_resend_answered(const kdb_served_key_t& key, char* answer)
{
    std::unique_lock lock(g_mutex);
    allocate();
    forgetOld(static_cast<uint32_t>(kdb_peer_clock_ms()));
    uint32_t record = kNone;
    // Another worker runs the same request: its client resent it before the first answer went.
    g_finished.wait(lock, [&] {
        record = find(key);
        return record == kNone || g_records[record].answer_length != kRunning;
    });
    if (record == kNone)
    {
        reserve(key);
        return false;
    }
    const size_t length = g_records[record].answer_length;
    ringRead(g_records[record].answer_at, answer, length);
    answer[length] = '\0';
    return true;
}

void kdb_resend_done(const kdb_served_key_t& key, const char* answer)
{
    {
        std::lock_guard lock(g_mutex);
        // None when the request ran unremembered.
        const uint32_t record = find(key);
        if (record == kNone || g_records[record].answer_length != kRunning)
        {
            return;
        }
        const size_t length = strlen(answer);
        while (g_ring_held + length > kRingBytes)
        {
            forgetOldest();
        }
        Record& done = g_records[record];
        done.answer_at = static_cast<uint32_t>((g_ring_start + g_ring_held) % kRingBytes);
        done.answer_length = static_cast<uint32_t>(length);
        ringWrite(done.answer_at, answer, length);
        g_ring_held += length;
        done.done_at = static_cast<uint32_t>(kdb_peer_clock_ms());
        done.next = kNone;
        (g_newest == kNone ? g_oldest : g_records[g_newest].next) = record;
        g_newest = record;
    }
    g_finished.notify_all();
}
