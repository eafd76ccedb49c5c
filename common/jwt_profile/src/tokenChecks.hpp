// The signature and time-window checks shared by the enrollment and request verifiers.
#pragma once

#include <cstdint>

#include <jwt_profile/compactParts.hpp>
#include <jwt_profile/secureBytes.hpp>
#include <jwt_profile/timePolicy.hpp>

namespace jwt_profile::v1::detail
{

/// The signature part decodes to 32 bytes equal (in constant time) to the
/// HMAC-SHA256 of the signing input under the key.
bool signatureMatches(const CompactParts& parts, const SecureBytes& key);

/// now (Unix seconds) lies in the policy's window around iat and exp: not
/// issued in the future, not expired, not older than the age, each with the skew.
bool withinWindow(std::int64_t iat, std::int64_t exp, const TimePolicy& policy, std::int64_t now);

} // namespace jwt_profile::v1::detail
