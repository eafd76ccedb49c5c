// The agent key table behind the request authenticator: client.keys read whole
// into a new table and swapped in on each change the watcher reports; a failed
// read keeps the table in use.
#include <portald/auth/keystore.hpp>

#include <cerrno>
#include <cstdio>

#include "keyFile.hpp"
#include "watchedFile.hpp"

namespace portald::auth
{
namespace
{
// Answers key lookups from memory and keeps that table in step with its file. The constructor
// loads once and then starts the watcher, whose callback runs onFileChanged and through it reload.
// reload builds a local table under the reload mutex and takes the table mutex just for the swap,
// so lookups do not wait for file reading. Its negative results tell an unreadable file (-1) from
// one that kept changing (-2).
const Log::LogFn& logger()
{
    return clientKeysLogger();
}

// Filled by position: two texts swapped would still compile, yet pair a message with the wrong
// arguments, since their placeholders differ.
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

} // namespace

Keystore::Keystore(std::string path, int refreshSeconds, SourceOptions options)
    : m_failures(common::LogThrottle::kDefaultIntervalNs, options.clock)
    , m_watch(std::make_unique<WatchedFile>(std::move(path), refreshSeconds, kTexts,
                                            WatchedFile::WhenUnreadable::Unchanged, options))
{
    // Loaded before the watcher starts, so the table is filled when the constructor returns and no
    // callback can write m_lastError while it is logged below.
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
    // Joined while m_watch still points at it: a running reload uses it.
    m_watch->stop();
}

std::optional<AgentKeyMatch> Keystore::lookup(std::uint32_t agentId, std::string_view peerAddress) const
{
    std::lock_guard lock(m_tableMutex);
    const auto found = m_table.find(agentId);
    if (found == m_table.end())
    {
        return std::nullopt;
    }
    // Built while the lock is held, because a swap could otherwise destroy the entry. A refused
    // address is reported inside the match and not as an empty result, so the caller can tell it
    // from an unknown agent.
    return AgentKeyMatch {found->second.key, found->second.rule.matches(peerAddress)};
}

int Keystore::reload()
{
    // Held from the read to the swap, so two reloads cannot interleave and an older read cannot
    // replace a newer table.
    std::lock_guard reloadLock(m_watch->reloadMutex());
    KeyFileLoad load;
    int error = 0;
    const auto result = m_watch->readConsistently(
        [&]
        {
            // A retry runs this again, so each attempt starts empty; otherwise the counts would
            // add up and agents deleted in between would stay.
            load = KeyFileLoad {};
            std::FILE* file = std::fopen(m_watch->path().c_str(), "re");
            if (file == nullptr)
            {
                error = errno;
                return false;
            }
            const bool read = readKeyFile(file, load);
            // readKeyFile gives only a flag, so EIO stands for its failure; success clears what an
            // earlier attempt left.
            error = read ? 0 : EIO;
            std::fclose(file);
            return read;
        });
    if (result != WatchedFile::ReadResult::Consistent)
    {
        ++m_reloadFailuresTotal;
        m_readable.store(false);
        if (result == WatchedFile::ReadResult::KeptChanging)
        {
            // m_lastError keeps its old value here, and onFileChanged logs nothing for -2.
            return -2;
        }
        // With no error from the callback, the one WatchedFile holds is used.
        m_lastError = error != 0 ? error : m_watch->lastError();
        return -1;
    }
    {
        std::lock_guard tableLock(m_tableMutex);
        // The old table moves into load and is freed when reload returns, after the table mutex is
        // released, so lookups do not wait for that either.
        m_table.swap(load.table);
    }
    // Stored only on this path, so the digest belongs to the table in use and not to a failed
    // read.
    m_watch->storeDigest();
    m_agentsLoaded.store(load.loaded);
    m_entriesSkipped.store(load.skipped);
    ++m_reloadsTotal;
    m_readable.store(true);
    // An empty file gives 0, which is a success: the table is then empty and no agent is known.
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
    if (count == -1)
    {
        // Throttled, so a file that stays unreadable does not log a line for each attempt.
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
