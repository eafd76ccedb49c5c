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
    bool enabled {false};
    bool usePassword {false};
    bool useSourceIp {false};
    bool allowHigherVersions {false};
    std::string managerVersion;
    bool workerNode {false};
    jwt_profile::v1::TimePolicy timePolicy;
    std::int64_t maxBodyBytes {0};
    std::int32_t passwordRefreshIntervalSeconds {0};
    std::int32_t enrolldConnectTimeoutMs {0};
    std::int32_t enrolldResponseTimeoutMs {0};
    std::int32_t enrolldMaxQueueSize {0};
    std::int32_t enrolldWorkerThreads {0};
};

/// Lets the time policy's std::invalid_argument through.
Config buildEnrollmentConfig(const portald_module_config_t& record);

} // namespace portald::enrollment
