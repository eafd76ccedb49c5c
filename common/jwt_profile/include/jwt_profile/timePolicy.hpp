// A token's time window (age and skew) and the reasons a verifier refuses a token.
#pragma once

#include <cstdint>

namespace jwt_profile::v1
{

/// Token time window: maximum age and allowed clock skew, in seconds.
struct TimePolicy
{
    std::int64_t maxAgeSeconds {60};
    std::int64_t skewSeconds {30};
};

/// Why a token was refused; the numbers are fixed, callers map them to answers.
enum class VerifyError : int
{
    None = 0,
    Malformed = 1,        ///< form, encoding, JSON, header values, claim shapes, jti
    BadSignature = 2,     ///< key unusable, signature undecodable or wrong
    Stale = 3,            ///< outside the time window
    IdentityMismatch = 4, ///< the claims name another agent than the header
};

} // namespace jwt_profile::v1
