// The table of refusal names and public answers; the auth rejection answers
// and logs use it, so an error reads the same in both.
#include <portald/auth/authError.hpp>

#include <array>

namespace portald::auth
{
namespace
{
// Maps each authentication outcome to a log name and to the status, text and challenge the client
// sees, through one array indexed by the numeric value of AuthError. Verifier errors enter through
// toAuthError; toString and publicErrorFor then look up the result. Everything here is constant
// data and pure functions, so no call order matters.
struct Row
{
    const char* name;
    PublicAuthError answer;
};

constexpr const char* kInvalidAuth = "Invalid client authentication";
// Several rows share this answer, so it does not tell the client which check failed; the row's
// name does so in the log.
constexpr PublicAuthError kBadSignature {
    401, kInvalidAuth, "invalid_signature", R"(Bearer error="invalid_token", error_description="invalid_signature")"};

// Row order must match the enumerator values, since lookups index by them; a row put in the wrong
// place shifts the answers after it. Too many rows fail to compile, but too few leave trailing
// ones with a null name that known() still accepts.
constexpr std::array<Row, 21> kRows {{
    {"none", {200, "", nullptr, nullptr}},
    {"missing_protocol_version", {400, "Missing required header: protocol-version", nullptr, nullptr}},
    {"unsupported_protocol_version", {400, "Unsupported protocol-version", nullptr, nullptr}},
    {"missing_authorization", {401, kInvalidAuth, "invalid_request", R"(Bearer error="invalid_request")"}},
    {"malformed_authorization", {401, kInvalidAuth, "invalid_request", R"(Bearer error="invalid_request")"}},
    {"unknown_agent",
     {401, kInvalidAuth, "unknown_agent", R"(Bearer error="invalid_token", error_description="unknown_agent")"}},
    {"missing_key", kBadSignature},
    {"address_not_allowed", kBadSignature},
    {"invalid_token", kBadSignature},
    {"invalid_signature", kBadSignature},
    {"stale_token",
     {401, kInvalidAuth, "stale_token", R"(Bearer error="invalid_token", error_description="stale_token")"}},
    {"identity_mismatch", kBadSignature},
    {"payload_agent_mismatch", {400, "Invalid event batch", nullptr, nullptr}},
    {"body_too_large", {413, "Request payload is too large", nullptr, nullptr}},
    {"unsupported_content_encoding", {415, "Unsupported Content-Encoding", nullptr, nullptr}},
    {"malformed_content_encoding", {400, "Malformed compressed body", nullptr, nullptr}},
    {"enrollment_key_unavailable", {401, kInvalidAuth, "enrollment_key_unavailable", "Bearer"}},
    {"token_unknown",
     {401, kInvalidAuth, "token_unknown", R"(Bearer error="invalid_token", error_description="token_unknown")"}},
    {"token_expired",
     {401, kInvalidAuth, "token_expired", R"(Bearer error="invalid_token", error_description="token_expired")"}},
    {"token_revoked",
     {401, kInvalidAuth, "token_revoked", R"(Bearer error="invalid_token", error_description="token_revoked")"}},
    {"agent_busy", {503, "Service unavailable", nullptr, nullptr}},
}};

// Guards the indexing: with 21 rows, 20 is accepted and 21 is not.
bool known(AuthError error)
{
    const auto value = static_cast<int>(error);
    return value >= 0 && value < static_cast<int>(kRows.size());
}
} // namespace

const char* toString(AuthError error) noexcept
{
    return known(error) ? kRows[static_cast<std::size_t>(error)].name : "unknown";
}

// An unknown value gets a 401, not the 200 of the first row.
PublicAuthError publicErrorFor(AuthError error) noexcept
{
    return known(error) ? kRows[static_cast<std::size_t>(error)].answer : kBadSignature;
}

AuthError toAuthError(jwt_profile::v1::VerifyError error) noexcept
{
    switch (error)
    {
        case jwt_profile::v1::VerifyError::BadSignature: return AuthError::InvalidSignature;
        case jwt_profile::v1::VerifyError::Stale: return AuthError::StaleToken;
        case jwt_profile::v1::VerifyError::IdentityMismatch: return AuthError::IdentityMismatch;
        // Malformed and the verifier's other errors end here.
        default: return AuthError::InvalidToken;
    }
}

// The public answer cannot replace this call: MissingKey and AddressNotAllowed return false
// although they answer the same as InvalidToken. A new enumerator is false until it is listed.
bool isCredentialError(AuthError error) noexcept
{
    switch (error)
    {
        case AuthError::MissingAuthorization:
        case AuthError::MalformedAuthorization:
        case AuthError::UnknownAgent:
        case AuthError::InvalidToken:
        case AuthError::InvalidSignature:
        case AuthError::TokenUnknown:
        case AuthError::TokenExpired:
        case AuthError::TokenRevoked: return true;
        default: return false;
    }
}

} // namespace portald::auth
