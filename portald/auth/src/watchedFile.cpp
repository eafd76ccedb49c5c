// One thread per credential file: inotify on the file plus a poll of the refresh
// interval, a digest compare to ignore events that changed nothing, and reads
// retried while the file changes under them.
#include "watchedFile.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace portald::auth
{
namespace
{
// IN_IGNORED is not requested here because the kernel sends it unasked when a watch is removed.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// After these the watch no longer follows the path: the file was replaced or removed.
constexpr std::uint32_t kInvalidating = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// Between read attempts of a file seen changing, so that its writer can finish.
constexpr auto kTornPause = std::chrono::milliseconds(20);
constexpr int kDefaultRefreshSeconds = 10;

// Frees the context on each return path of digestFile. EVP_MD_CTX_free accepts null, so a failed
// allocation needs no special case.
struct DigestContext
{
    EVP_MD_CTX* context {EVP_MD_CTX_new()};
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
};
} // namespace

// Reads the file in blocks and returns either a digest or an errno, with EIO standing for failures
// inside the digest library. An empty file still has a digest, so it counts as readable.
FileDigest digestFile(const std::string& path)
{
    static std::once_flag initialised;
    // Digests may be computed on the watcher thread and on threads that force a reload, so the
    // library is initialised exactly once ahead of the first use.
    std::call_once(initialised, [] { OPENSSL_init_crypto(0, nullptr); });

    FileDigest result;
    Descriptor file {::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
    {
        result.error = errno;
        return result;
    }
    DigestContext digest;
    if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha1(), nullptr) != 1)
    {
        result.error = EIO;
        return result;
    }
    unsigned char block[4096];
    while (true)
    {
        const ssize_t got = ::read(file.fd, block, sizeof(block));
        if (got < 0)
        {
            // A signal can interrupt the read before any data arrives; the same block is then
            // simply read again.
            if (errno == EINTR)
            {
                continue;
            }
            result.error = errno;
            return result;
        }
        if (got == 0)
        {
            break;
        }
        if (EVP_DigestUpdate(digest.context, block, static_cast<std::size_t>(got)) != 1)
        {
            result.error = EIO;
            return result;
        }
    }
    // Sized for the largest digest the library supports, then cut to the length reported, which is
    // 20 bytes for SHA-1.
    std::vector<unsigned char> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.context, value.data(), &length) != 1)
    {
        result.error = EIO;
        return result;
    }
    value.resize(length);
    result.value = std::move(value);
    return result;
}

// An interval below 1 becomes the default of 10 s. Passed on to poll, 0 would make the loop spin
// and a negative value would wait without end. The texts are held by reference and must outlive
// this object.
WatchedFile::WatchedFile(std::string path, int refreshSeconds, const WatcherTexts& texts,
                         WhenUnreadable whenUnreadable, SourceOptions options)
    : m_path(std::move(path))
    , m_refreshSeconds(refreshSeconds < 1 ? kDefaultRefreshSeconds : refreshSeconds)
    , m_texts(texts)
    , m_whenUnreadable(whenUnreadable)
    , m_options(std::move(options))
{
}

WatchedFile::~WatchedFile()
{
    // The thread has to be joined before the descriptors are closed, because its loop polls them.
    stop();
    closeWatchFds();
}

void WatchedFile::stop()
{
    // The flag is set before the wake-up, so a thread woken by the write already sees it. Without
    // a stop descriptor the flag is noticed only when the current poll returns, up to one interval
    // later.
    m_stop.store(true);
    if (m_stopFd >= 0)
    {
        const std::uint64_t one = 1;
        if (::write(m_stopFd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one)))
        {
            Log::debug(m_texts.logger(), m_texts.signalFailed, KELTO_LOG_SITE, errno);
        }
    }
    if (m_thread.joinable())
    {
        try
        {
            m_thread.join();
        }
        catch (...)
        {
        }
    }
}

int WatchedFile::addWatch()
{
    m_watchFd = ::inotify_add_watch(m_inotifyFd, m_path.c_str(), kWatchMask);
    return m_watchFd < 0 ? errno : 0;
}

// The callback and both descriptors are in place before the thread is created, since the loop
// reads them without a lock. Failure to get inotify, the watch or the stop event only degrades the
// service; failure to create the thread is thrown to the caller.
int WatchedFile::start(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
    int watchError = 0;
    // Non-blocking, so that the drain loop ends with an error once the queue is empty instead of
    // waiting for the next event.
    m_inotifyFd = m_options.useInotify ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (m_inotifyFd < 0)
    {
        // When inotify is switched off by the options no call has set errno, so ENOSYS is reported
        // in its place.
        Log::warning(m_texts.logger(), m_texts.initFailed, KELTO_LOG_SITE, m_options.useInotify ? errno : ENOSYS,
                     m_refreshSeconds);
    }
    else
    {
        watchError = addWatch();
    }
    m_stopFd = m_options.useStopEvent ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    if (m_stopFd < 0)
    {
        Log::warning(m_texts.logger(), "eventfd failed (errno=%d); destruction may block up to %d s.", KELTO_LOG_SITE,
                     m_options.useStopEvent ? errno : ENOSYS, m_refreshSeconds);
    }
    try
    {
        m_thread = std::thread(&WatchedFile::watcherLoop, this);
    }
    catch (...)
    {
        // No thread is running at this point, so the descriptors can be closed here before the
        // exception goes on.
        closeWatchFds();
        throw;
    }
    return watchError;
}

// Each descriptor is set back to -1 after use, so a second call, such as the destructor's after a
// failed start, does nothing.
void WatchedFile::closeWatchFds() noexcept
{
    if (m_watchFd >= 0 && m_inotifyFd >= 0)
    {
        ::inotify_rm_watch(m_inotifyFd, m_watchFd);
    }
    m_watchFd = -1;
    if (m_inotifyFd >= 0)
    {
        ::close(m_inotifyFd);
        m_inotifyFd = -1;
    }
    if (m_stopFd >= 0)
    {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
}

void WatchedFile::drainInotifyEvents()
{
    if (m_inotifyFd < 0)
    {
        return;
    }
    bool invalidated = false;
    // Aligned for inotify_event because the bytes are read through a pointer to that type.
    alignas(inotify_event) char buffer[4096];
    while (true)
    {
        const ssize_t got = ::read(m_inotifyFd, buffer, sizeof(buffer));
        if (got <= 0)
        {
            break;
        }
        // Events vary in length: a fixed header followed by len bytes of name. With two events of
        // 16 bytes and no name, the offset goes 0, 16, 32 and the loop ends.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            invalidated = invalidated || (event->mask & kInvalidating) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!invalidated)
    {
        return;
    }
    if (m_watchFd >= 0)
    {
        ::inotify_rm_watch(m_inotifyFd, m_watchFd);
        m_watchFd = -1;
    }
    const int error = addWatch();
    if (error != 0)
    {
        // A missing file may be a normal state for the source, which then asks for silence.
        // m_watchFd stays negative, and the loop retries on later passes if the source supplied an
        // armedLater text.
        if (!(m_texts.silentRearmEnoent && error == ENOENT))
        {
            Log::warning(m_texts.logger(), m_texts.rearmFailed, KELTO_LOG_SITE, error, m_refreshSeconds);
        }
        return;
    }
    Log::debug(m_texts.logger(), "%s", KELTO_LOG_SITE, m_texts.rearmed);
}

// Takes the reload mutex, so it waits for a running reload and compares with the digest that
// reload stored. A caller must not already hold the mutex, which is not recursive.
bool WatchedFile::fileLooksChanged()
{
    std::lock_guard lock(m_reloadMutex);
    const auto current = digestFile(m_path);
    if (!current.value)
    {
        switch (m_whenUnreadable)
        {
            case WhenUnreadable::Unchanged: return false;
            case WhenUnreadable::Changed: return true;
            case WhenUnreadable::ChangedIfDigestStored: return m_stored.has_value();
        }
    }
    // Without a stored digest any readable file counts as changed, as after forgetDigest.
    return !m_stored || *m_stored != *current.value;
}

// Takes a digest before and after each attempt and trusts the data only if both agree. With
// digests A then B the first attempt is discarded; B then B on the second is consistent. Since
// attempt may run several times, it must start afresh each time.
WatchedFile::ReadResult WatchedFile::readConsistently(const std::function<bool()>& attempt)
{
    for (int tries = 1; tries <= kAttempts; ++tries)
    {
        auto before = digestFile(m_path);
        if (!before.value)
        {
            m_lastError = before.error;
            return ReadResult::Unreadable;
        }
        if (!attempt())
        {
            return ReadResult::Unreadable;
        }
        auto after = digestFile(m_path);
        // A file that vanished during the read has no second digest and counts as a torn attempt,
        // so the next try decides whether it is unreadable.
        if (after.value && *after.value == *before.value)
        {
            // Only remembered here; it becomes the reference for change tests when the caller
            // calls storeDigest.
            m_lastRead = std::move(after.value);
            return ReadResult::Consistent;
        }
        Log::debug(m_texts.logger(), m_texts.torn, KELTO_LOG_SITE, tries, kAttempts);
        if (tries < kAttempts)
        {
            std::this_thread::sleep_for(kTornPause);
        }
    }
    Log::warning(m_texts.logger(), m_texts.gaveUp, KELTO_LOG_SITE, kAttempts);
    return ReadResult::KeptChanging;
}

// An exception leaving a thread's function would terminate the process, so it is logged here
// instead. The watcher thread still ends, and nothing starts it again.
void WatchedFile::watcherLoop() noexcept
{
    try
    {
        watcherLoopBody();
    }
    catch (const std::exception& e)
    {
        Log::error(m_texts.logger(), m_texts.exception, KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(m_texts.logger(), "%s", KELTO_LOG_SITE, m_texts.nonStandard);
    }
}

void WatchedFile::watcherLoopBody()
{
    Log::debug(m_texts.logger(), m_texts.started, KELTO_LOG_SITE, m_refreshSeconds);
    while (true)
    {
        pollfd fds[2];
        nfds_t count = 0;
        int inotifyIndex = -1;
        int stopIndex = -1;
        // Either descriptor may be absent, so the positions are recorded as the array is filled.
        // With neither, poll gets a count of 0 and merely waits for the interval.
        if (m_inotifyFd >= 0)
        {
            inotifyIndex = static_cast<int>(count);
            fds[count++] = pollfd {m_inotifyFd, POLLIN, 0};
        }
        if (m_stopFd >= 0)
        {
            stopIndex = static_cast<int>(count);
            fds[count++] = pollfd {m_stopFd, POLLIN, 0};
        }
        const int ready = ::poll(fds, count, m_refreshSeconds * 1000);
        if (ready < 0)
        {
            // Saved at once, because later calls may overwrite errno.
            const int error = errno;
            if (m_stop.load())
            {
                break;
            }
            if (error == EINTR)
            {
                continue;
            }
            Log::warning(m_texts.logger(), m_texts.pollFailed, KELTO_LOG_SITE, error);
            // Without this wait a lasting poll error would make the loop spin and flood the log.
            std::this_thread::sleep_for(std::chrono::seconds(m_refreshSeconds));
            continue;
        }
        // Checked before any file work, so that a stop request does not start another reload.
        if (m_stop.load() || (stopIndex >= 0 && (fds[stopIndex].revents & POLLIN) != 0))
        {
            break;
        }
        if (inotifyIndex >= 0 && (fds[inotifyIndex].revents & POLLIN) != 0)
        {
            drainInotifyEvents();
        }
        // The watch is armed before the digest comparison below, so a write after that comparison
        // raises an event instead of waiting for the next timeout.
        if (m_texts.armedLater != nullptr && m_inotifyFd >= 0 && m_watchFd < 0 && addWatch() == 0)
        {
            Log::debug(m_texts.logger(), m_texts.armedLater, KELTO_LOG_SITE, m_path.c_str());
        }
        // Reached after events and timeouts alike. The digest decides, so a write that left the
        // same bytes causes no reload, and a change without an event is found within one interval.
        // The callback runs on this thread with the reload mutex released.
        if (fileLooksChanged())
        {
            m_onChange();
        }
    }
    Log::debug(m_texts.logger(), "%s", KELTO_LOG_SITE, m_texts.stopped);
}

} // namespace portald::auth
