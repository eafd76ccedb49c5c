// Derives the enrollment key from the password file's first line and follows its
// rewrites; the enrollment authenticator asks it for the current key.
#include <portald/auth/passwordKeySource.hpp>

#include <cerrno>
#include <cstdio>

#include <openssl/crypto.h>

#include <agent_constants/agent_constants.h>
#include <jwt_profile/hkdf.hpp>

#include "watchedFile.hpp"
#include "wipe.hpp"

namespace portald::auth
{
namespace
{
// Holds one key derived from a password file and hands it out from memory. The constructor loads
// the file and then starts the watcher, whose callback reloads through onFileChanged. The key is
// dropped when the file becomes unreadable, its password is refused or the derivation fails; a
// file that keeps changing during the read leaves the old key in place. The reload mutex keeps
// reloads apart, while m_keyMutex guards the key itself.
const Log::LogFn& logger()
{
    static const Log::LogFn fn("kelto-manager-portald:password-key-source");
    return fn;
}

const WatcherTexts kTexts {
    &logger,
    "inotify_init1 failed (errno=%d); enrolld.pass hot-reload falls back to the %d s poll only.",
    "enrolld.pass watcher thread started (refresh interval %d s).",
    "poll() on the enrolld.pass watcher failed (errno=%d).",
    "enrolld.pass watcher thread stopped.",
    "The enrolld.pass watcher thread stopped on an unexpected exception: %s. The enrollment password will not be "
    "hot-reloaded until kelto-portald is restarted.",
    "The enrolld.pass watcher thread stopped on a non-standard exception. The enrollment password will not be "
    "hot-reloaded until kelto-portald is restarted.",
    "Could not re-arm the enrolld.pass watch after it was invalidated (errno=%d); falling back to the %d s poll only.",
    "enrolld.pass watch re-armed after the file was replaced.",
    "enrolld.pass changed while reloading (attempt %d/%d), retrying.",
    "enrolld.pass kept changing across %d attempts; keeping the previous key.",
    "Could not signal the enrolld.pass watcher to stop (errno=%d).",
    nullptr,
    false,
};

// Counts the line feed too: 4095 bytes and a line feed fit, while 4096 bytes without one are
// refused.
constexpr std::size_t kLineCapacity = 4096;
// How long after start a worker node stays quiet about a missing password.
constexpr std::int64_t kWorkerGraceNs = 60'000'000'000;

// Another label would derive another key from the same password, so a change in its length stops
// the build. sizeof includes the terminator, hence the minus one.
static_assert(sizeof(KELTO_HKDF_LABEL_ENROLL_PASSWORD) - 1 == 20, "the password label is 20 characters");

// The first line of the file as the password, or none when it is refused.
// The buffer is wiped by the caller.
bool readPassword(const std::string& path, std::string& password, int& error)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
    {
        error = errno;
        return false;
    }
    // Reserved up front so the string does not reallocate while it grows; that would leave parts
    // of the password in freed memory, out of reach of the caller's wipe.
    password.reserve(kLineCapacity);
    bool endOfLine = false;
    int c = 0;
    while (password.size() < kLineCapacity && (c = getc_unlocked(file)) != EOF)
    {
        password.push_back(static_cast<char>(c));
        if (c == '\n')
        {
            endOfLine = true;
            break;
        }
    }
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
    {
        error = EIO;
        return false;
    }
    // A line filling the whole buffer without its line feed is too long.
    if (password.size() == kLineCapacity && !endOfLine)
    {
        // The error stays 0 here, as it does for a blank or short password, so errno=0 in the log
        // means that the content was refused and not that reading failed.
        return false;
    }
    // Strips CRLF as well as LF, so both line endings give the same key.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    {
        password.back() = '\0';
        password.pop_back();
    }
    // Stays true for an empty line. A password of blanks alone is refused however long it is, but
    // blanks beside other characters are kept and take part in the key.
    bool blank = true;
    for (const char ch : password)
    {
        blank = blank && (ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r');
    }
    return !blank && password.size() >= PasswordKeySource::kMinPasswordBytes;
}

} // namespace

// m_clock must be initialised before m_startNs and m_failures, which use it. Members follow their
// order of declaration and not this list, so the class has to declare them in that order. Without
// a clock in the options, the steady clock is used.
PasswordKeySource::PasswordKeySource(std::string path, int refreshSeconds, bool clusterWorker, SourceOptions options)
    : m_clusterWorker(clusterWorker)
    , m_clock(options.clock ? options.clock : common::SteadyClock(common::steadyNowNs))
    , m_startNs(m_clock())
    , m_failures(common::LogThrottle::kDefaultIntervalNs, m_clock)
    , m_watch(std::make_unique<WatchedFile>(std::move(path), refreshSeconds, kTexts,
                                            WatchedFile::WhenUnreadable::Changed, options))
{
    const auto& filePath = m_watch->path();
    if (reload())
    {
        Log::info(logger(), "Enrollment password loaded from '%s'.", KELTO_LOG_SITE, filePath.c_str());
    }
    else if (shouldWarnAboutMissingPassword(m_clusterWorker, std::chrono::nanoseconds(0)))
    {
        Log::warning(logger(),
                     "Could not load a usable enrollment password from '%s' at startup (missing, unreadable, blank or "
                     "shorter than %zu bytes); Password-mode enrollment requests will be rejected until it is "
                     "available.",
                     KELTO_LOG_SITE, filePath.c_str(), kMinPasswordBytes);
    }
    else
    {
        // Only a cluster worker gets here, since zero elapsed time lies within its grace period.
        Log::debug(logger(),
                   "Waiting for the enrollment password to be synchronized from the master node to '%s'; "
                   "Password-mode enrollment requests will be rejected until it is available.",
                   KELTO_LOG_SITE, filePath.c_str());
    }
    const int watchError = m_watch->start([this] { onFileChanged(); });
    // On a worker a missing file is expected until the master has sent it, so it is logged at
    // debug level; another error there, or a missing file on another node, is a warning.
    if (watchError == ENOENT && m_clusterWorker)
    {
        Log::debug(logger(),
                   "Cannot watch '%s' for changes yet (not synchronized from the master node); hot-reload falls back "
                   "to the %d s poll only until it is available.",
                   KELTO_LOG_SITE, filePath.c_str(), m_watch->refreshSeconds());
    }
    else if (watchError != 0)
    {
        Log::warning(logger(), "Could not watch '%s' for changes (errno=%d); hot-reload falls back to the %d s poll only.",
                     KELTO_LOG_SITE, filePath.c_str(), watchError, m_watch->refreshSeconds());
    }
}

PasswordKeySource::~PasswordKeySource()
{
    // Joined while m_watch still points at it: a running reload uses it.
    m_watch->stop();
    // Comes after the stop, so no reload can set the key again.
    dropKey();
}

// Returned by value under the lock, so a reload can replace or drop m_key while a caller still
// works with its own. An empty result means there is no usable password at present.
std::optional<jwt_profile::v1::SecureBytes> PasswordKeySource::currentKey() const
{
    std::lock_guard lock(m_keyMutex);
    return m_key;
}

// For a worker, 59 s after start gives false and 60 s gives true; other nodes warn from the start.
bool PasswordKeySource::shouldWarnAboutMissingPassword(bool clusterWorker, std::chrono::nanoseconds sinceStart)
{
    return !clusterWorker || sinceStart.count() >= kWorkerGraceNs;
}

void PasswordKeySource::dropKey()
{
    std::lock_guard lock(m_keyMutex);
    m_key.reset();
}

// Tells whether a key is held afterwards, not whether the file was read anew: when the file keeps
// changing, an older key still gives true.
bool PasswordKeySource::reload()
{
    std::lock_guard reloadLock(m_watch->reloadMutex());
    std::string password;
    WipeOnExit wipePassword {password};
    bool accepted = false;
    int error = 0;
    const auto result = m_watch->readConsistently(
        [&]
        {
            // readPassword appends, so the text of an earlier attempt must be gone before the next
            // one.
            wipeString(password);
            error = 0;
            accepted = readPassword(m_watch->path(), password, error);
            // True even for a refused password: the verdict travels in accepted, so such content
            // still counts as a completed read.
            return true;
        });
    if (result == WatchedFile::ReadResult::KeptChanging)
    {
        std::lock_guard lock(m_keyMutex);
        return m_key.has_value();
    }
    if (result == WatchedFile::ReadResult::Unreadable)
    {
        m_lastError = m_watch->lastError();
        dropKey();
        // No key is held now, so the digest must go too; if the same content came back, a kept
        // digest would match it although the key is missing.
        m_watch->forgetDigest();
        return false;
    }
    m_lastError = error;
    // Stored before the verdict is looked at, so the digest stands for the content last judged,
    // accepted or not.
    m_watch->storeDigest();
    if (!accepted)
    {
        dropKey();
        return false;
    }
    auto key = jwt_profile::v1::enroll::detail::deriveHkdf(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), KELTO_HKDF_LABEL_ENROLL_PASSWORD);
    if (!key)
    {
        Log::error(logger(), "Could not derive the enrollment key from '%s' (HKDF unavailable).", KELTO_LOG_SITE,
                   m_watch->path().c_str());
        // The old key goes as well, since it belongs to a password the file may no longer hold.
        dropKey();
        return false;
    }
    // Locked only now, so callers of currentKey do not wait for the file or the derivation.
    std::lock_guard lock(m_keyMutex);
    m_key = std::move(key);
    return true;
}

void PasswordKeySource::onFileChanged()
{
    if (reload())
    {
        Log::info(logger(), "Enrollment password reloaded from '%s'.", KELTO_LOG_SITE, m_watch->path().c_str());
        return;
    }
    // Counted before the level is chosen, so warnings and debug lines share one throttle.
    const auto report = m_failures.record();
    if (!report.report)
    {
        return;
    }
    // Both readings come from m_clock, so a clock given in the options governs the grace period
    // too.
    const auto sinceStart = std::chrono::nanoseconds(m_clock() - m_startNs);
    if (shouldWarnAboutMissingPassword(m_clusterWorker, sinceStart))
    {
        Log::warning(logger(),
                     "'%s' is not readable or its content is invalid (errno=%d); Password-mode enrollment requests "
                     "will be rejected. %llu failed attempt(s) %s.",
                     KELTO_LOG_SITE, m_watch->path().c_str(), m_lastError,
                     static_cast<unsigned long long>(report.occurrences), report.windowText().c_str());
    }
    else
    {
        Log::debug(logger(), "Still waiting for '%s' to be synchronized from the master node (%llu check(s) %s).",
                   KELTO_LOG_SITE, m_watch->path().c_str(), static_cast<unsigned long long>(report.occurrences),
                   report.windowText().c_str());
    }
}

} // namespace portald::auth
