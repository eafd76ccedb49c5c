// Keeps the enrollment authenticator's replica of the token store: parses the
// JSON store, derives each token's key from its secret, and re-reads on change
// or, rate-bounded, on a lookup miss.
#include <portald/auth/tokenKeySource.hpp>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <agent_constants/agent_constants.h>
#include <jwt_profile/base64Url.hpp>
#include <jwt_profile/hkdf.hpp>

#include "watchedFile.hpp"
#include "wipe.hpp"

namespace portald::auth
{
namespace
{
// The logger is a function-local static, so it is built on the first call and does not depend on
// the initialisation order of globals. kTexts holds this function's address rather than the logger
// itself, and WatchedFile calls it each time it logs.
const Log::LogFn& logger()
{
    static const Log::LogFn fn("kelto-manager-portald:token-key-source");
    return fn;
}

// Initialised by position, so the entries must keep the field order of WatcherTexts, and the
// conversions in each format must match the arguments WatchedFile passes. The table needs static
// storage because WatchedFile keeps only a reference to it. The non-null armed text makes the
// watcher retry a missing watch on each pass, and the final true silences the re-arm warning while
// the store does not exist.
const WatcherTexts kTexts {
    &logger,
    "inotify_init1 failed (errno=%d); enrollment token store hot-reload falls back to the %d s poll only.",
    "Enrollment token store watcher thread started (refresh interval %d s).",
    "poll() on the enrollment token store watcher failed (errno=%d).",
    "Enrollment token store watcher thread stopped.",
    "The enrollment token store watcher thread stopped on an unexpected exception: %s. Tokens minted from now on will "
    "not be recognized until kelto-portald is restarted.",
    "The enrollment token store watcher thread stopped on a non-standard exception. Tokens minted from now on will "
    "not be recognized until kelto-portald is restarted.",
    "Could not re-arm the enrollment token store watch after it was invalidated (errno=%d); falling back to the %d s "
    "poll only.",
    "Enrollment token store watch re-armed after the file was replaced.",
    "The enrollment token store changed while reloading (attempt %d/%d), retrying.",
    "The enrollment token store kept changing across %d attempts; keeping the previous replica.",
    "Could not signal the enrollment token store watcher to stop (errno=%d).",
    "Enrollment token store watch armed on '%s'.",
    true,
};

constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kSecretBytes = 16;
// Below 2^63, so that a number the JSON reader gives as a double still fits an int64.
constexpr double kLargestWholeNumber = 9.2e18;
// Unknown ids force a re-read at most this often, so they cannot make every request read the store.
constexpr std::int64_t kForcedReadSpacingNs = 1'000'000'000;
// A separate marker rather than a time: subtracting INT64_MIN from a clock value could overflow,
// so reloadIfMissing tests for it before doing the subtraction.
constexpr std::int64_t kNeverForced = INT64_MIN;

// sizeof counts the terminating NUL of the literal, hence the minus one.
static_assert(sizeof(KELTO_HKDF_LABEL_ENROLL_TOKEN) - 1 == 22, "the token label is 22 characters");

// Whole store, up to one byte over the cap; false when unreadable or too large.
bool readStore(const std::string& path, std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
    {
        return false;
    }
    // Sized up front so that growing leaves no unwiped copies of the secrets behind.
    struct stat status {};
    // The size is only a hint for the reservation. If fstat fails or the file grows meanwhile, the
    // loop below still reads everything up to the cap.
    if (::fstat(::fileno(file), &status) == 0 && status.st_size > 0)
    {
        content.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), TokenKeySource::kMaxStoreBytes));
    }
    char block[4096];
    bool ok = true;
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
    {
        // Tested before appending, so content never exceeds the cap; a store of exactly
        // kMaxStoreBytes is still accepted. On a false return content may hold the part read so
        // far, which the caller has to wipe.
        if (content.size() + got > TokenKeySource::kMaxStoreBytes)
        {
            ok = false;
            break;
        }
        content.append(block, got);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // store from a cut one.
    ok = ok && std::ferror(file) == 0;
    // OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may be
    // optimised away.
    OPENSSL_cleanse(block, sizeof(block));
    std::fclose(file);
    return ok;
}

// A non-negative whole number no greater than 9.2e18 (5.0 counts, 1.5 does not).
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value)
{
    // Must come before the is_number_integer test, which is also true for unsigned values. The
    // parser stores 5 as unsigned and -5 as signed, so a negative number reaches the second branch
    // and gives no value.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        if (static_cast<double>(number) > kLargestWholeNumber)
        {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        return number >= 0 ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    if (value.is_number_float())
    {
        const double number = value.get<double>();
        // The negated comparison also refuses NaN. The upper bound is checked before the cast
        // because converting a double outside the int64 range is undefined. For example 1e3 gives
        // 1000, while 1.5 differs from its floor of 1 and is refused.
        if (!(number >= 0.0) || number > kLargestWholeNumber || std::floor(number) != number)
        {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// An absent member and one that is not an acceptable whole number both give no value, so callers
// cannot tell the two apart.
std::optional<std::int64_t> wholeMember(const nlohmann::json& entry, const char* name)
{
    const auto found = entry.find(name);
    return found == entry.end() ? std::nullopt : wholeNumber(*found);
}

// Result of one parse, kept apart from the live replica until reload adopts it. A non-null refusal
// rejects the whole store, and replica may then be partly filled and must not be used. Dropped
// entries only reduce the replica. Both reasons point at string literals, so nothing has to be
// freed.
struct Parsed
{
    TokenKeySource::Replica replica;
    const char* refusal {nullptr};
    const char* lastDropReason {nullptr};
    std::size_t dropped {0};
};

// Works at two levels: a fault in the frame of the store or a repeated id sets refusal and ends
// the parse, while a fault in one entry drops that entry and goes on with the next. Text that is
// not JSON arrives here as a discarded value and is refused by the object test.
void parseStore(const nlohmann::json& store, Parsed& parsed)
{
    if (!store.is_object())
    {
        parsed.refusal = "not a JSON object";
        return;
    }
    const auto version = store.find("version");
    // Compared as a double, so 1 and 1.0 are both accepted and 2 is refused. The is_number test
    // comes first because get throws on another type.
    if (version == store.end() || !version->is_number() || version->get<double>() != 1.0)
    {
        parsed.refusal = "unsupported or missing version";
        return;
    }
    const auto tokens = store.find("tokens");
    if (tokens == store.end() || !tokens->is_array())
    {
        parsed.refusal = "missing tokens array";
        return;
    }
    const auto drop = [&parsed](const char* reason)
    {
        ++parsed.dropped;
        parsed.lastDropReason = reason;
    };
    for (const auto& entry : *tokens)
    {
        if (!entry.is_object())
        {
            drop("an entry is not an object");
            continue;
        }
        const auto id = entry.find("id");
        // The type test has to precede get_ref, which throws when the value is not a string.
        if (id == entry.end() || !id->is_string()
            || !jwt_profile::v1::isCanonicalBase64UrlOf(id->get_ref<const std::string&>(), kIdBytes))
        {
            drop("an entry has an invalid id");
            continue;
        }
        const auto secret = entry.find("secret");
        // An entry without a secret is skipped without counting as dropped, so it raises no
        // warning. Its id has already been checked, so a bad id is still reported even when there
        // is no secret.
        if (secret == entry.end() || secret->is_null())
        {
            continue; // minted without a credential: not an enrollment key
        }
        if (!secret->is_string()
            || !jwt_profile::v1::isCanonicalBase64UrlOf(secret->get_ref<const std::string&>(), kSecretBytes))
        {
            drop("an entry has an invalid secret");
            continue;
        }
        const auto expires = wholeMember(entry, "expires");
        if (!expires)
        {
            drop("an entry has an invalid expires");
            continue;
        }
        const auto revoked = entry.find("revoked");
        if (revoked == entry.end() || !revoked->is_boolean())
        {
            drop("an entry has an invalid revoked flag");
            continue;
        }
        auto bytes = jwt_profile::v1::base64UrlDecodeCanonical(secret->get_ref<const std::string&>());
        // The optional is tested before it is used, and the exact length is required because the
        // derivation below takes the size from these bytes.
        if (!bytes || bytes->size() != kSecretBytes)
        {
            drop("an entry has an invalid secret");
            continue;
        }
        auto key = jwt_profile::v1::enroll::detail::deriveHkdf(
            reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), KELTO_HKDF_LABEL_ENROLL_TOKEN);
        // Wiped before the derived key is tested, so the decoded secret goes whether or not the
        // derivation succeeded.
        wipeString(*bytes);
        if (!key)
        {
            drop("HKDF unavailable");
            continue;
        }
        const auto maxUses = wholeMember(entry, "max_uses");
        const auto uses = wholeMember(entry, "uses");
        // Revoked, expired and used-up tokens stay in the replica with their state recorded;
        // nothing here filters them, so the user of lookup has to judge these fields.
        TokenKeySource::TokenEntry token;
        token.key = std::move(*key);
        token.expires = *expires;
        token.revoked = revoked->get<bool>();
        // With max_uses 5, uses 5 gives true and uses 4 gives false. A max_uses of 0 sets no
        // limit, which is why it is excluded before the comparison.
        token.exhausted = maxUses && *maxUses != 0 && uses && *uses >= *maxUses;
        // The map is keyed by the id's text, not its decoded bytes, which is also how lookup
        // searches. emplace does not overwrite, so a second entry with the same id is noticed here
        // and refuses the whole store instead of letting file order pick the winner. Skipped and
        // dropped entries never reach this test.
        if (!parsed.replica.emplace(id->get<std::string>(), std::move(token)).second)
        {
            parsed.refusal = "duplicate token id";
            return;
        }
    }
}

// Decides only how a reload is logged. The exhausted flag is not compared, so a token reaching its
// use limit does not count as a change of the set, although the new replica is adopted all the
// same.
bool sameRecognisedSet(const TokenKeySource::Replica& current, const TokenKeySource::Replica& fresh)
{
    // Ids are unique in both maps, so with equal sizes it is enough to find each fresh id in the
    // current map. For {A, B} against {A, C} the sizes match, but C is not found and the answer is
    // false.
    if (current.size() != fresh.size())
    {
        return false;
    }
    for (const auto& [id, token] : fresh)
    {
        const auto found = current.find(id);
        if (found == current.end() || found->second.expires != token.expires
            || found->second.revoked != token.revoked || !found->second.key.equals(token.key))
        {
            return false;
        }
    }
    return true;
}
} // namespace

TokenKeySource::TokenKeySource(std::string path, int refreshSeconds, bool clusterWorker, SourceOptions options)
    : m_clusterWorker(clusterWorker)
    , m_clock(options.clock ? options.clock : common::SteadyClock(common::steadyNowNs))
    , m_lastForcedNs(kNeverForced)
    , m_storeFailures(common::LogThrottle::kDefaultIntervalNs, m_clock)
    , m_droppedRecords(common::LogThrottle::kDefaultIntervalNs, m_clock)
    , m_watch(std::make_unique<WatchedFile>(std::move(path), refreshSeconds, kTexts,
                                            WatchedFile::WhenUnreadable::ChangedIfDigestStored, options))
{
    // The first load runs before the watcher thread exists and stores the digest, so the thread
    // does not reload the same version again. reload also returns true for a missing store, which
    // then takes the zero-token branch below. After a false return the reason has already gone to
    // the log.
    const auto& filePath = m_watch->path();
    if (reload())
    {
        const auto tokens = diagnostics().tokens;
        if (tokens > 0)
        {
            Log::info(logger(), "Enrollment token store loaded from '%s' (%zu token(s) with a credential).",
                      KELTO_LOG_SITE, filePath.c_str(), tokens);
        }
        else
        {
            Log::debug(logger(),
                       "No enrollment token with a credential in '%s' yet%s; token-based enrollment requests will be "
                       "rejected until one is minted%s.",
                       KELTO_LOG_SITE, filePath.c_str(),
                       m_clusterWorker ? " (not synchronized from the master node)" : "",
                       m_clusterWorker ? " on the master and synchronized" : "");
        }
    }
    // Started last, because the callback may run at once and uses the members set up above. A
    // change made between the load and the arming of the watch raises no event, but the next
    // timeout of the poll compares digests and finds it. A failed watch is not fatal either: the
    // thread runs on the poll alone.
    const int watchError = m_watch->start([this] { onFileChanged(); });
    if (watchError == ENOENT)
    {
        Log::debug(logger(),
                   "Cannot watch '%s' for changes yet (no enrollment token store); hot-reload falls back to the %d s "
                   "poll only until it appears.",
                   KELTO_LOG_SITE, filePath.c_str(), m_watch->refreshSeconds());
    }
    else if (watchError != 0)
    {
        Log::warning(logger(), "Could not watch '%s' for changes (errno=%d); hot-reload falls back to the %d s poll only.",
                     KELTO_LOG_SITE, filePath.c_str(), watchError, m_watch->refreshSeconds());
    }
}

TokenKeySource::~TokenKeySource()
{
    // Joined while m_watch still points at it: a running reload uses it.
    m_watch->stop();
}

// Returns the entry by value rather than a pointer into the map, because a reload may swap the map
// as soon as the lock is released.
std::optional<TokenKeySource::TokenEntry> TokenKeySource::lookup(std::string_view tokenId) const
{
    std::lock_guard lock(m_tableMutex);
    const auto found = m_replica.find(std::string(tokenId));
    if (found == m_replica.end())
    {
        return std::nullopt;
    }
    return found->second;
}

TokenKeySource::Diagnostics TokenKeySource::diagnostics() const
{
    std::lock_guard lock(m_tableMutex);
    return {m_replica.size(), m_reloadsTotal, m_reloadFailuresTotal, m_lastReloadOk};
}

// Runs on the caller's thread. True means that the store was read again and a second lookup makes
// sense, not that the load succeeded or the id now exists. The id itself plays no part, so the
// spacing is shared by all unknown ids.
bool TokenKeySource::reloadIfMissing(std::string_view)
{
    const std::int64_t now = m_clock();
    std::int64_t last = m_lastForcedNs.load();
    // If the last forced read was at 5.0 s, a miss at 5.4 s is turned away and one at 6.0 s may
    // read.
    if (last != kNeverForced && now - last < kForcedReadSpacingNs)
    {
        return false;
    }
    // Several requests can pass the time test together with the same last value. The exchange lets
    // one of them through, and the others see a changed value and return without reading.
    if (!m_lastForcedNs.compare_exchange_strong(last, now))
    {
        return false;
    }
    Log::debugVerbose(logger(), "Unknown enrollment token id; re-reading '%s' once before rejecting.", KELTO_LOG_SITE,
                      m_watch->path().c_str());
    reload();
    return true;
}

void TokenKeySource::countFailure()
{
    std::lock_guard lock(m_tableMutex);
    ++m_reloadFailuresTotal;
    m_lastReloadOk = false;
}

// Replaces the whole map in one step under the lock, so a lookup sees either the old set or the
// new one. After the swap the parameter holds the old map, which is destroyed once the lock has
// been released.
void TokenKeySource::adoptReplica(Replica fresh)
{
    std::lock_guard lock(m_tableMutex);
    // Must be computed before the swap, while m_replica still holds the previous set.
    m_changed = !sameRecognisedSet(m_replica, fresh);
    m_replica.swap(fresh);
    ++m_reloadsTotal;
    m_lastReloadOk = true;
}

// Called by the constructor, the watcher thread and reloadIfMissing. The reload mutex is taken
// first and the table mutex only briefly inside it, so lookups are not held up by file reading or
// parsing; keep that order. Returns true when a replica was adopted, the empty one included, and
// false when the previous one was kept.
bool TokenKeySource::reload()
{
    std::lock_guard reloadLock(m_watch->reloadMutex());
    std::string content;
    bool readable = false;
    // The callback may run up to three times and readStore appends, so content is emptied on each
    // attempt. It returns true even if the read failed: an oversized store then ends as a refusal
    // that keeps the replica, whereas Unreadable would clear it.
    const auto result = m_watch->readConsistently(
        [&]
        {
            wipeString(content);
            readable = readStore(m_watch->path(), content);
            return true;
        });
    // No digest could be computed, as when the store was removed, so its tokens are withdrawn.
    // Forgetting the digest keeps the watcher from reloading on each pass while the file stays
    // away, and makes it count as changed once it can be read again.
    if (result == WatchedFile::ReadResult::Unreadable)
    {
        wipeString(content);
        adoptReplica({});
        m_watch->forgetDigest();
        return true;
    }
    // The digest is left as it was, so the watcher's next comparison still sees a difference and
    // tries again.
    if (result == WatchedFile::ReadResult::KeptChanging)
    {
        wipeString(content);
        countFailure();
        return false;
    }

    Parsed parsed;
    if (!readable)
    {
        parsed.refusal = "unreadable or over the size cap";
    }
    else
    {
        // Parsed with exceptions off: malformed text gives a discarded value, which parseStore
        // refuses.
        const auto store = nlohmann::json::parse(content, nullptr, false);
        wipeString(content);
        parseStore(store, parsed);
    }
    wipeString(content);
    // Stored before the verdict on the content, so a refused store is not parsed and reported
    // again on each pass, only once its bytes change.
    m_watch->storeDigest();

    if (parsed.refusal != nullptr)
    {
        std::size_t kept = 0;
        {
            // Does the work of countFailure inline, so that the number of tokens kept is read
            // under the same lock.
            std::lock_guard lock(m_tableMutex);
            ++m_reloadFailuresTotal;
            m_lastReloadOk = false;
            kept = m_replica.size();
        }
        const auto report = m_storeFailures.record();
        if (report.report)
        {
            Log::warning(logger(),
                         "'%s' is not a valid enrollment token store (%s); keeping the previous %zu token(s). %llu "
                         "failed load(s) %s. The file is written by kelto-manager-enrolld on the master node and must "
                         "not be edited by hand.",
                         KELTO_LOG_SITE, m_watch->path().c_str(), parsed.refusal, kept,
                         static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
        }
        return false;
    }
    // Dropped entries do not fail the load. This has to run before the replica is moved into
    // adoptReplica, because the message reports its size.
    if (parsed.dropped > 0)
    {
        const auto report = m_droppedRecords.record();
        if (report.report)
        {
            Log::warning(logger(),
                         "%zu record(s) of the enrollment token store '%s' could not be read (%s) and were dropped; "
                         "the other %zu token(s) are replicated. %llu such load(s) %s. The file is written by "
                         "kelto-manager-enrolld on the master node and must not be edited by hand.",
                         KELTO_LOG_SITE, parsed.dropped, m_watch->path().c_str(), parsed.lastDropReason,
                         parsed.replica.size(), static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str());
        }
    }
    adoptReplica(std::move(parsed.replica));
    return true;
}

// Runs on the watcher thread, after the change test has released the reload mutex that reload
// takes again.
void TokenKeySource::onFileChanged()
{
    if (!reload())
    {
        return;
    }
    bool changed = false;
    std::size_t tokens = 0;
    {
        std::lock_guard lock(m_tableMutex);
        changed = m_changed;
        tokens = m_replica.size();
    }
    if (changed)
    {
        Log::info(logger(), "Enrollment token store reloaded from '%s' (%zu token(s) with a credential).",
                  KELTO_LOG_SITE, m_watch->path().c_str(), tokens);
    }
    else
    {
        Log::debug(logger(), "Enrollment token store re-read from '%s' (%zu token(s), no change to the recognised set).",
                   KELTO_LOG_SITE, m_watch->path().c_str(), tokens);
    }
}

} // namespace portald::auth
