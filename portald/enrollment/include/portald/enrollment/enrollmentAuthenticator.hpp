// EnrollmentAuthenticator of enrollmentAuthenticator.cpp, used by the enrollment endpoint.
#pragma once
// The credential check of POST /enroll, over the password and token key
// sources and the agents' re-enrollment keys; the endpoint and its head check
// call it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <jwt_profile/timePolicy.hpp>
#include <portald/enrollment/reenrollCredential.hpp>
#include <portald/auth/authError.hpp>

namespace portald::auth
{
class PasswordKeySource;
class TokenKeySource;
} // namespace portald::auth

namespace portald::enrollment
{

class ReenrollKeys;

struct EnrollmentAuthConfig
{
    bool passwordRequired {false};
    jwt_profile::v1::TimePolicy timePolicy;
    std::uint64_t maxBodyBytes {0};
    std::string protocolVersion;
};

/// An admitted enrollment: the token that authenticated it, and whether the
/// credential still counts (false for an exhausted token and open enrollment).
struct EnrollmentGrant
{
    std::optional<std::string> tokenId;
    bool usableCredential {false};
};

using EnrollmentAuthResult = std::variant<EnrollmentGrant, ReenrollCredential, auth::AuthError>;

/// Decides whether a POST /enroll may enroll and with which credential.
/// Reentrant (its only state is the re-enrollment keys'); never logs (the
/// endpoint does).
class EnrollmentAuthenticator
{
public:
    /// Any source may be empty; without re-enrollment keys every re-enrollment
    /// is passed on unverified.
    EnrollmentAuthenticator(EnrollmentAuthConfig config,
                            std::shared_ptr<auth::PasswordKeySource> passwordKeys,
                            std::shared_ptr<auth::TokenKeySource> tokenKeys,
                            std::shared_ptr<ReenrollKeys> reenrollKeys = nullptr);

    EnrollmentAuthResult authenticate(std::string_view protocolVersion,
                                      std::string_view authorization,
                                      std::uint64_t bodySize,
                                      std::int64_t nowSeconds) const;

    /// What the head alone decides, before any body byte is read: an
    /// enrollment token (looked up in the token store), a re-enrollment whose
    /// agent's key is known, and a bearer of the enrollment password when the
    /// password is required, refused or verified; none for a re-enrollment
    /// not judged yet or no credential asked for.
    std::optional<EnrollmentAuthResult> authenticateHead(std::string_view protocolVersion,
                                                         std::string_view authorization,
                                                         std::int64_t nowSeconds) const;

    EnrollmentAuthResult authenticatePassword(std::string_view authorization, std::int64_t nowSeconds) const;
    EnrollmentAuthResult authenticateToken(std::string_view kid, std::string_view token, std::int64_t nowSeconds) const;
    EnrollmentAuthResult authenticateReenroll(std::string_view kid, std::string_view token, std::int64_t nowSeconds) const;

    /// Null when re-enrollments are passed on unverified.
    ReenrollKeys* reenrollKeys() const { return m_reenrollKeys.get(); }

private:
    const EnrollmentAuthConfig m_config;
    const std::shared_ptr<auth::PasswordKeySource> m_passwordKeys;
    const std::shared_ptr<auth::TokenKeySource> m_tokenKeys;
    const std::shared_ptr<ReenrollKeys> m_reenrollKeys;
};

/// The token after a "bearer " prefix (any letter case, one space) when the
/// value is longer than the prefix.
std::optional<std::string_view> bearerToken(std::string_view authorization);

/// Whether the authorization carries a re-enrollment bearer (its key id names
/// an agent), which authenticate judges against that agent's key.
bool isReenrollment(std::string_view authorization);

} // namespace portald::enrollment
