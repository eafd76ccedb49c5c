// enrollment::Config and its builder in enrollmentConfig.cpp, called by enrollRoute.cpp.
#pragma once
// The enrollment settings the module reads at each start for the enrollment route.

#include <cstdint>
#include <string>

#include <jwt_profile/timePolicy.hpp>
#include <portald/module_config/portald_module_config.h>

namespace portald::enrollment
{

/// Enrollment settings of one module start; 0 in the four client fields lets
/// the enrollment-daemon client use its default.
struct Config
{
    bool enabled {false};                           ///< false: every enrollment is answered 403
    bool usePassword {false};                       ///< true: enrolld.pass is required; false: open, warned about
    bool useSourceIp {false};                       ///< true: an agent's address is its peer's, whatever its body says
    bool allowHigherVersions {false};               ///< true: an agent newer than managerVersion may enroll
    std::string managerVersion;                     ///< as "v5.0.0"
    bool workerNode {false};                        ///< true: a missing enrolld.pass goes unreported a minute
    jwt_profile::v1::TimePolicy timePolicy;         ///< a bearer's accepted age and clock skew
    std::int64_t maxBodyBytes {0};                  ///< bytes of an enrollment's signed body; never 0 once built
    std::int32_t passwordRefreshIntervalSeconds {0}; ///< s between looks at enrolld.pass and the token store
    std::int32_t enrolldConnectTimeoutMs {0};       ///< ms to connect to auth.sock
    std::int32_t enrolldResponseTimeoutMs {0};      ///< ms to wait for enrolld's answer
    std::int32_t enrolldMaxQueueSize {0};           ///< auth.sock requests waiting for a client thread
    std::int32_t enrolldWorkerThreads {0};          ///< enrolld-client threads, one request each
};

/// Lets the time policy's std::invalid_argument through.
Config buildEnrollmentConfig(const portald_module_config_t& record);

} // namespace portald::enrollment
