// AuthError and its answers, defined in authError.cpp, for every refusal of an agent request.
#pragma once
// The refusal codes of agent authentication and the answers they map to; shared
// by the middleware, the auth gateway, the body decoder and the enrollment routes.

#include <cstdint>

#include <jwt_profile/timePolicy.hpp>

namespace portald::auth
{

/// Every refusal of an agent request; values 12 to 20 come from the gateway's own checks.
enum class AuthError : int
{
    None = 0,
    MissingProtocolVersion = 1,
    UnsupportedProtocolVersion = 2,
    MissingAuthorization = 3,
    MalformedAuthorization = 4,
    UnknownAgent = 5,
    MissingKey = 6,
    AddressNotAllowed = 7,
    InvalidToken = 8,
    InvalidSignature = 9,
    StaleToken = 10,
    IdentityMismatch = 11,
    PayloadAgentMismatch = 12,
    BodyTooLarge = 13,
    UnsupportedContentEncoding = 14,
    MalformedContentEncoding = 15,
    EnrollmentKeyUnavailable = 16,
    TokenUnknown = 17,
    TokenExpired = 18,
    TokenRevoked = 19,
    AgentBusy = 20,
};

/// The answer an agent sees; all texts static, null where a part is absent.
struct PublicAuthError
{
    std::int32_t status;
    const char* message;
    const char* errorCode;
    const char* wwwAuthenticate;
};

/// The name used in logs and metrics; "unknown" outside 0..20.
const char* toString(AuthError error) noexcept;

/// Missing key, refused address, malformed token and identity mismatch all
/// answer as a bad signature; values outside 0..20 too.
PublicAuthError publicErrorFor(AuthError error) noexcept;

AuthError toAuthError(jwt_profile::v1::VerifyError error) noexcept;

/// A refusal of the bearer credential itself: missing, malformed, unknown, not
/// verifying, expired or revoked.
bool isCredentialError(AuthError error) noexcept;

} // namespace portald::auth
