// WatchedFile, private to the auth sources: keystore, password and token sources use it.
#pragma once
// The file watcher shared by the three credential sources (client.keys, the
// enrollment password and the token store): change detection, reload thread
// and consistent reads.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <module_log/moduleLog.hpp>
#include <portald/auth/sourceOptions.hpp>

namespace portald::auth
{

/// The texts one credential source logs for its watcher (printf formats).
struct WatcherTexts
{
    const Log::LogFn& (*logger)();
    const char* initFailed;   ///< errno, interval
    const char* started;      ///< interval
    const char* pollFailed;   ///< errno
    const char* stopped;
    const char* exception;    ///< what()
    const char* nonStandard;
    const char* rearmFailed;  ///< errno, interval
    const char* rearmed;
    const char* torn;         ///< attempt, attempts
    const char* gaveUp;       ///< attempts
    const char* signalFailed; ///< errno
    const char* armedLater;   ///< path; null: the watch is only re-armed after an invalidating event
    bool silentRearmEnoent;
};

/// SHA-1 of a whole file; none (with the errno) when it cannot be read.
struct FileDigest
{
    std::optional<std::vector<unsigned char>> value;
    int error {0};
};
FileDigest digestFile(const std::string& path);

/// The watcher a credential source owns: inotify on the file itself backed by
/// a poll, the stored digest of the consumed version, and the torn-read guard.
/// Declared as the source's last member, so it stops before the data it reloads goes.
class WatchedFile
{
public:
    /// What the change test answers when the digest cannot be computed.
    enum class WhenUnreadable
    {
        Unchanged,
        Changed,
        ChangedIfDigestStored,
    };

    enum class ReadResult
    {
        Consistent,   ///< two equal digests around the read
        Unreadable,   ///< no digest before reading, or the attempt gave up
        KeptChanging, ///< three attempts saw the file change
    };

    static constexpr int kAttempts = 3;

    WatchedFile(std::string path, int refreshSeconds, const WatcherTexts& texts, WhenUnreadable whenUnreadable,
                SourceOptions options);
    ~WatchedFile();

    WatchedFile(const WatchedFile&) = delete;
    WatchedFile& operator=(const WatchedFile&) = delete;

    /// Creates the inotify and stop descriptors and starts the thread, which
    /// calls onChange whenever the file's digest differs from the stored one.
    /// Returns the errno of a failed watch (0 when watched or without inotify).
    int start(std::function<void()> onChange);

    /// Ends the thread and waits for it; the owner calls it before its own
    /// members go, since a change callback may be running. Idempotent.
    void stop();

    const std::string& path() const { return m_path; }
    int refreshSeconds() const { return m_refreshSeconds; }

    /// Held for a whole reload and for every change test.
    std::mutex& reloadMutex() { return m_reloadMutex; }

    /// Torn-read guard, with the reload mutex held: attempt() reads into the
    /// caller's private result and returns false to give up at once.
    ReadResult readConsistently(const std::function<bool()>& attempt);

    /// The errno of the last digest that could not be computed.
    int lastError() const { return m_lastError; }

    /// Stores the digest of the last consistent read / forgets the stored one.
    void storeDigest() { m_stored = m_lastRead; }
    void forgetDigest() { m_stored.reset(); }

    bool fileLooksChanged();

private:
    void closeWatchFds() noexcept;
    void drainInotifyEvents();
    void watcherLoop() noexcept;
    void watcherLoopBody();
    int addWatch();

    const std::string m_path;
    const int m_refreshSeconds;
    const WatcherTexts& m_texts;
    const WhenUnreadable m_whenUnreadable;
    const SourceOptions m_options;

    int m_inotifyFd {-1};
    int m_watchFd {-1};
    int m_stopFd {-1};
    std::atomic<bool> m_stop {false};
    std::function<void()> m_onChange;

    std::mutex m_reloadMutex;
    std::optional<std::vector<unsigned char>> m_stored;
    std::optional<std::vector<unsigned char>> m_lastRead;
    int m_lastError {0};

    std::thread m_thread;
};

} // namespace portald::auth
