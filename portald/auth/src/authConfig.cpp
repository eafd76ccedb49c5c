// Reads the authentication settings from the module configuration record, with
// the token time window checked against its bounds.
#include <portald/auth/authConfig.hpp>

#include <stdexcept>

namespace portald::auth
{
namespace
{
// Turns the raw module record into settings. Ages and body sizes of zero or less fall back to
// defaults, while a time value out of range throws, so buildAuthConfig then returns no settings at
// all.
constexpr int kDefaultMaxAge = 60;
constexpr int kDefaultSkew = 30;
constexpr int kLimit = 43200;
constexpr std::int64_t kDefaultMaxBody = 5'242'880;
constexpr std::int64_t kDefaultMaxDecodedBody = 33'554'432;

[[noreturn]] void outOfRange()
{
    throw std::invalid_argument("jwt TimePolicy out of range: maxAge in [1,43200], skew in [0,43200]");
}
} // namespace

jwt_profile::v1::TimePolicy buildTimePolicy(int maxAgeSeconds, int skewSeconds, bool skewSet)
{
    jwt_profile::v1::TimePolicy policy {kDefaultMaxAge, kDefaultSkew};
    if (maxAgeSeconds > kLimit)
    {
        outOfRange();
    }
    // Zero or a negative age keeps the default of 60.
    if (maxAgeSeconds >= 1)
    {
        policy.maxAgeSeconds = maxAgeSeconds;
    }
    // Zero is a valid skew, so a separate flag tells an explicit 0 from an unset field, which
    // keeps 30.
    if (skewSet)
    {
        if (skewSeconds < 0 || skewSeconds > kLimit)
        {
            outOfRange();
        }
        policy.skewSeconds = skewSeconds;
    }
    return policy;
}

AuthConfig buildAuthConfig(const portald_module_config_t& config)
{
    AuthConfig settings {
        .protocolVersion = "1",
        .timePolicy = buildTimePolicy(config.jwt_max_age, config.jwt_clock_skew, config.jwt_clock_skew_set != 0),
    };
    settings.maxBodySize = config.auth_max_body_size > 0 ? config.auth_max_body_size : kDefaultMaxBody;
    settings.maxDecodedBodySize =
        config.auth_max_decoded_body_size > 0 ? config.auth_max_decoded_body_size : kDefaultMaxDecodedBody;
    // The decoded limit may not fall below the raw one: a body limit of 50,000,000 with the other
    // unset raises it from 33,554,432 to 50,000,000.
    if (settings.maxDecodedBodySize < settings.maxBodySize)
    {
        settings.maxDecodedBodySize = settings.maxBodySize;
    }
    return settings;
}

} // namespace portald::auth
