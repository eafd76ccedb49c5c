// PasswordKeySource of passwordKeySource.cpp, read by the enrollment authenticator.
#pragma once
// The enrollment password key as the enrollment authenticator sees it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <jwt_profile/secureBytes.hpp>
#include <portald/auth/sourceOptions.hpp>
#include <log_throttle/logThrottle.hpp>

namespace portald::auth
{

class WatchedFile;

/// The key derived from the enrollment password file, following its rewrites.
class PasswordKeySource
{
public:
    static constexpr std::size_t kMinPasswordBytes = 16;

    PasswordKeySource(std::string path, int refreshSeconds, bool clusterWorker, SourceOptions options = {});
    ~PasswordKeySource();

    /// A copy of the derived key; none while no usable password is loaded.
    std::optional<jwt_profile::v1::SecureBytes> currentKey() const;

    /// A worker node stays quiet about a missing password for its first 60 seconds.
    static bool shouldWarnAboutMissingPassword(bool clusterWorker, std::chrono::nanoseconds sinceStart);

private:
    /// Whether a key is available afterwards.
    bool reload();
    void onFileChanged();
    void dropKey();

    const bool m_clusterWorker;
    const common::SteadyClock m_clock;
    const std::int64_t m_startNs;
    mutable std::mutex m_keyMutex;
    std::optional<jwt_profile::v1::SecureBytes> m_key;
    common::LogThrottle m_failures;
    int m_lastError {0}; // errno of the last unreadable file, under the reload mutex
    std::unique_ptr<WatchedFile> m_watch; // last: stops before the key goes
};

} // namespace portald::auth
