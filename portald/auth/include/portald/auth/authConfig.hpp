// AuthConfig and its builder in authConfig.cpp, called by the module facade at start.
#pragma once
// Authentication settings taken from the module configuration; the middleware
// and the auth gateway's body limits use them.

#include <cstdint>
#include <string>

#include <jwt_profile/timePolicy.hpp>
#include <portald/module_config/portald_module_config.h>

namespace portald::auth
{

/// Settings of the request authenticator and the gateway's body limits.
struct AuthConfig
{
    std::string protocolVersion;
    jwt_profile::v1::TimePolicy timePolicy;
    std::int64_t maxBodySize {0};
    std::int64_t maxDecodedBodySize {0}; ///< never below maxBodySize
};

/// maxAge below 1 gives 60, 1..43200 as given; skew 30 unless set, then 0..43200.
/// Throws std::invalid_argument for a value outside its range.
jwt_profile::v1::TimePolicy buildTimePolicy(int maxAgeSeconds, int skewSeconds, bool skewSet);

/// Reads the four authentication fields of the record; lets buildTimePolicy's exception pass.
AuthConfig buildAuthConfig(const portald_module_config_t& config);

} // namespace portald::auth
