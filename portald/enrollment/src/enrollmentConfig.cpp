// Reads the enrollment settings of one module start from the configuration
// record, with the client's timeouts turned into milliseconds.
#include <portald/enrollment/enrollmentConfig.hpp>

#include <cstring>

#include <portald/auth/authConfig.hpp>

namespace portald::enrollment
{
namespace
{
constexpr std::int64_t kDefaultMaxBody = 5'242'880;
constexpr std::int32_t kMaxSeconds = INT32_MAX / 1000;

std::int32_t millisecondsOf(std::int32_t seconds)
{
    if (seconds <= 0)
    {
        return 0;
    }
    // A number of seconds past what fits in milliseconds is as long as it gets.
    return seconds > kMaxSeconds ? INT32_MAX : seconds * 1000;
}
} // namespace

Config buildEnrollmentConfig(const portald_module_config_t& record)
{
    Config config;
    config.enabled = record.https_enrollment_enabled;
    config.usePassword = record.enroll_use_password;
    config.useSourceIp = record.enroll_use_source_ip;
    config.allowHigherVersions = record.enroll_allow_higher_versions;
    config.managerVersion.assign(record.manager_version,
                                 strnlen(record.manager_version, sizeof(record.manager_version)));
    config.workerNode = record.cluster_worker;
    config.timePolicy =
        auth::buildTimePolicy(record.jwt_max_age, record.jwt_clock_skew, record.jwt_clock_skew_set != 0);
    config.maxBodyBytes = record.auth_max_body_size > 0 ? record.auth_max_body_size : kDefaultMaxBody;
    config.passwordRefreshIntervalSeconds = record.enroll_password_refresh_interval;
    config.enrolldConnectTimeoutMs = millisecondsOf(record.enrolld_connect_timeout);
    config.enrolldResponseTimeoutMs = millisecondsOf(record.enrolld_response_timeout);
    config.enrolldMaxQueueSize = record.enrolld_max_queue_size >= 0 ? record.enrolld_max_queue_size : 0;
    config.enrolldWorkerThreads = record.enrolld_worker_threads >= 0 ? record.enrolld_worker_threads : 0;
    return config;
}

} // namespace portald::enrollment
