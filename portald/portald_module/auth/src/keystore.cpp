/*
 * Keeps an in-memory table of agent keys and address rules, loaded from the client.keys file and
 * reloaded when the watched file changes. The constructor loads once and then starts the watcher,
 * whose callback runs the same reload. A reload parses into a separate table and swaps it in under
 * the table mutex, so lookups see either the old table or the new one. If the file cannot be read
 * or keeps changing, the previous table stays in use.
 */
#include <portald_auth/keystore.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unordered_set>
#include <vector>

#include <openssl/crypto.h>

#include "logText.hpp"
#include "watchedFile.hpp"

namespace portald::auth
{
namespace
{
const Log::LogFn& logger()
{
    // Created on first use, so kTexts can point to this function without depending on the order in
    // which statics are set up.
    static const Log::LogFn fn("kelto-manager-portald:client-keys");
    return fn;
}

// Filled by position, so the order of the texts matters, and their placeholders must keep matching
// the values they are formatted with.
const WatcherTexts kTexts {
    &logger,
    "inotify_init1 failed (errno=%d); client.keys hot-reload falls back to the %d s poll only.",
    "client.keys watcher thread started (refresh interval %d s).",
    "poll() on the client.keys watcher failed (errno=%d).",
    "client.keys watcher thread stopped.",
    "The client.keys watcher thread stopped on an unexpected exception: %s. Agent keys will not be hot-reloaded until "
    "kelto-portald is restarted.",
    "The client.keys watcher thread stopped on a non-standard exception. Agent keys will not be hot-reloaded until "
    "kelto-portald is restarted.",
    "Could not re-arm the client.keys watch after it was invalidated (errno=%d); falling back to the %d s poll only.",
    "client.keys watch re-armed after the file was replaced.",
    "client.keys changed while reloading (attempt %d/%d), retrying.",
    "client.keys kept changing across %d attempts; keeping the previous table.",
    "Could not signal the client.keys watcher to stop (errno=%d).",
    nullptr,
    false,
};

constexpr std::size_t kKeyBytes = 32;

// Wipes a line of the file (it holds a key in hex) whatever way the parse ends.
struct WipedText
{
    std::string& text;
    ~WipedText()
    {
        if (!text.empty())
        {
            // A plain memset just before the string dies could be optimised away; OPENSSL_cleanse
            // is not.
            OPENSSL_cleanse(text.data(), text.size());
        }
    }
};

bool isBlank(char c)
{
    // Counting \r as blank keeps it out of the key field in files with Windows line ends.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A run of blanks is one separator, so no field is empty and callers may use front(). The views
// point into line and are lost when it changes. Text after the last wanted field is ignored.
std::vector<std::string_view> splitFields(std::string_view line, std::size_t most)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < most)
    {
        while (at < line.size() && isBlank(line[at]))
        {
            ++at;
        }
        if (at == line.size())
        {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at]))
        {
            ++at;
        }
        fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

std::optional<std::uint32_t> readAgentId(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // 4294967295 passes and 4294967296 is refused. Leading zeros are fine: 001 is agent 1.
        if (value > UINT32_MAX)
        {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    // Uppercase digits land here too, so a key written in uppercase is refused.
    return -1;
}

// 64 lowercase hex digits into 32 bytes; anything else gives an empty key.
jwt_profile::v1::SecureBytes decodeKey(std::string_view text)
{
    if (text.size() != 2 * kKeyBytes)
    {
        return {};
    }
    std::uint8_t bytes[kKeyBytes];
    for (std::size_t i = 0; i < kKeyBytes; ++i)
    {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
        {
            // Half a key may already be decoded, so the stack copy is wiped on this way out as
            // well.
            OPENSSL_cleanse(bytes, sizeof(bytes));
            return {};
        }
        // The digits a7 give 10 * 16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    jwt_profile::v1::SecureBytes key(bytes, sizeof(bytes));
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return key;
}

struct Load
{
    // Also holds agents whose key did not decode, with an empty key. Those count as skipped, so
    // the table can be larger than loaded.
    std::unordered_map<std::uint32_t, Keystore::AgentEntry> table;
    std::int64_t loaded {0};
    std::int64_t skipped {0};
};

// One pass over the file; false when it cannot be opened.
bool readKeyFile(const std::string& path, Load& load, int& error)
{
    // The e flag opens the file close-on-exec, so a child process does not inherit the descriptor.
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
    {
        error = errno;
        return false;
    }
    std::unordered_set<std::uint32_t> seen;
    std::string line;
    // Declared after line, so it is destroyed first and the string still exists when it is wiped.
    WipedText wipeLine {line};
    int number = 0;
    int c = 0;
    while (c != EOF)
    {
        line.clear();
        while ((c = getc_unlocked(file)) != EOF && c != '\n')
        {
            line.push_back(static_cast<char>(c));
        }
        // A last line without a newline still has text and is parsed; the loop condition then ends
        // the pass.
        if (c == EOF && line.empty())
        {
            break;
        }
        // Blank and comment lines are counted too, so the numbers in the log match the file.
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ' ')
        {
            continue;
        }
        const auto fields = splitFields(line, 4);
        if (fields.size() < 4)
        {
            Log::debug(logger(), "client.keys line %d has fewer than 4 fields; skipping.", KELTO_LOG_SITE, number);
            ++load.skipped;
            continue;
        }
        // Passed over before the id is noted in seen, so a later line may still register the same
        // id. Such lines do not count as skipped.
        if (fields[1].front() == '!' || fields[1].front() == '#')
        {
            continue;
        }
        const auto id = readAgentId(fields[0]);
        if (!id)
        {
            const auto shown = boundedLogText(fields[0]);
            Log::debug(logger(), "client.keys line %d: agent id '%s' is not a non-negative integer; skipping.",
                       KELTO_LOG_SITE, number, shown.c_str());
            ++load.skipped;
            continue;
        }
        // The daemons keep an id's first line; the module must check the same key.
        if (!seen.insert(*id).second)
        {
            Log::debug(logger(), "client.keys line %d: agent id %u repeats an earlier line; skipping.",
                       KELTO_LOG_SITE, number, *id);
            ++load.skipped;
            continue;
        }
        auto rule = AddressRule::parse(fields[2]);
        // Without a rule no entry is made, so lookup reports this agent as unknown.
        if (!rule)
        {
            const auto shown = boundedLogText(fields[2]);
            Log::warning(logger(),
                         "client.keys line %d: the address '%s' registered for agent %u is not a valid address or "
                         "range; that agent's requests will be rejected until it is fixed.",
                         KELTO_LOG_SITE, number, shown.c_str(), *id);
            ++load.skipped;
            continue;
        }
        auto key = decodeKey(fields[3]);
        // The entry is still added below, with an empty key, so lookup finds the agent instead of
        // reporting it as unknown.
        if (key.empty())
        {
            Log::warning(logger(),
                         "client.keys line %d: the key for agent %u does not decode to a valid 32-byte key (64 "
                         "lowercase hex chars); that agent's requests will be rejected. Re-enroll it.",
                         KELTO_LOG_SITE, number, *id);
            ++load.skipped;
        }
        else
        {
            ++load.loaded;
        }
        load.table.emplace(*id, Keystore::AgentEntry {std::move(key), *rule});
    }
    // EOF ends the loop for a read error as well as for the end of the file; ferror tells them
    // apart. A partial table is reported as a failure and reload does not use it.
    const bool failed = std::ferror(file) != 0;
    error = failed ? EIO : 0;
    std::fclose(file);
    return !failed;
}
} // namespace

Keystore::Keystore(std::string path, int refreshSeconds, SourceOptions options)
    : m_failures(common::LogThrottle::kDefaultIntervalNs, options.clock)
    , m_watch(std::make_unique<WatchedFile>(std::move(path), refreshSeconds, kTexts,
                                            WatchedFile::WhenUnreadable::Unchanged, options))
{
    // Runs before the watcher starts, so the table is filled, if the file can be read, before the
    // callback can fire. A failure is logged and the object stays usable with an empty table.
    const int first = reload();
    if (first < 0)
    {
        Log::error(logger(),
                   "Could not read '%s' at startup (errno=%d); every agent request will be rejected as unknown until "
                   "the file becomes readable.",
                   KELTO_LOG_SITE, m_watch->path().c_str(), m_lastError);
    }
    else
    {
        Log::info(logger(), "Loaded %d agent key(s) from '%s'.", KELTO_LOG_SITE, first, m_watch->path().c_str());
    }
    const int watchError = m_watch->start([this] { onFileChanged(); });
    if (watchError != 0)
    {
        Log::warning(logger(), "Could not watch '%s' for changes (errno=%d); hot-reload falls back to the %d s poll only.",
                     KELTO_LOG_SITE, m_watch->path().c_str(), watchError, m_watch->refreshSeconds());
    }
}

Keystore::~Keystore()
{
    // The watcher's callback uses this object, so the watcher goes first, while the table and its
    // mutex still exist.
    m_watch.reset();
}

// An unknown agent gives nullopt. A known agent at a wrong address still gives a match, with the
// address result false, so the caller can tell the two apart.
std::optional<AgentKeyMatch> Keystore::lookup(std::uint32_t agentId, std::string_view peerAddress) const
{
    std::lock_guard lock(m_tableMutex);
    const auto found = m_table.find(agentId);
    if (found == m_table.end())
    {
        return std::nullopt;
    }
    return AgentKeyMatch {found->second.key, found->second.rule.matches(peerAddress)};
}

// Returns the number of usable keys, -1 when the file cannot be read, or -2 when it kept changing
// during the attempts. The reload mutex is taken before the table mutex, and the file is read
// without the latter, so lookups are not held up by disk access.
int Keystore::reload()
{
    std::lock_guard reloadLock(m_watch->reloadMutex());
    Load load;
    int error = 0;
    const auto result = m_watch->readConsistently(
        [&]
        {
            // The reader can be run again when the file changes under it, so each pass starts
            // empty; otherwise the entries and counts of an abandoned pass would be mixed in.
            load = Load {};
            return readKeyFile(m_watch->path(), load, error);
        });
    if (result != WatchedFile::ReadResult::Consistent)
    {
        ++m_reloadFailuresTotal;
        m_readable.store(false);
        if (result == WatchedFile::ReadResult::KeptChanging)
        {
            return -2;
        }
        // If the parse itself reported no error, the failure came from the watcher's own checks
        // and its error is used.
        m_lastError = error != 0 ? error : m_watch->lastError();
        return -1;
    }
    {
        std::lock_guard tableLock(m_tableMutex);
        // The swap keeps the lock short. The old table ends up in load and is freed on return,
        // after the table mutex is released.
        m_table.swap(load.table);
    }
    // Reached only after a consistent read, so a failed reload does not store a digest for content
    // that was not loaded.
    m_watch->storeDigest();
    m_agentsLoaded.store(load.loaded);
    m_entriesSkipped.store(load.skipped);
    ++m_reloadsTotal;
    m_readable.store(true);
    return static_cast<int>(load.loaded);
}

void Keystore::onFileChanged()
{
    const int count = reload();
    if (count >= 0)
    {
        Log::info(logger(), "Reloaded %d agent key(s) from '%s'.", KELTO_LOG_SITE, count, m_watch->path().c_str());
        return;
    }
    // A result of -2 gets no message here. Read failures go through the throttle, so a file that
    // stays unreadable does not fill the log at each poll.
    if (count == -1)
    {
        const auto report = m_failures.record();
        if (report.report)
        {
            Log::warning(logger(),
                         "'%s' is not readable (errno=%d); keeping the previously loaded keys. %llu failed attempt(s) "
                         "%s.",
                         KELTO_LOG_SITE, m_watch->path().c_str(), m_lastError,
                         static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
        }
    }
}

} // namespace portald::auth
