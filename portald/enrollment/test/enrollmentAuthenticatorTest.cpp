// Tests of EnrollmentAuthenticator over password and token files: header and body size
// checks first, each credential kind, and the enrollment settings from the record.
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <agent_constants/agent_constants.h>
#include <externalTools.hpp>
#include <jwt_profile/hkdf.hpp>
#include <portald/enrollment/enrollmentAuthenticator.hpp>
#include <portald/enrollment/enrollmentConfig.hpp>
#include <portald/enrollment/reenrollKeys.hpp>
#include <portald/testsupport/agentToken.hpp>
#include <text/hex.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/auth/passwordKeySource.hpp>
#include <portald/auth/tokenKeySource.hpp>

using portald::auth::AuthError;
using namespace portald::enrollment;

namespace
{
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kPassword = "enrollment-password-of-the-node";
// Token ids: canonical base64url of 16 bytes. Secrets likewise.
const std::string kLive = "AAAAAAAAAAAAAAAAAAAAAQ";
// Listed in the token file with an expiry of exactly kNow.
const std::string kExpiring = "AAAAAAAAAAAAAAAAAAAAAg";
const std::string kRevoked = "AAAAAAAAAAAAAAAAAAAAAw";
const std::string kExhausted = "AAAAAAAAAAAAAAAAAAAABA";
// Left out of the token file on purpose, for the unknown-id cases.
const std::string kAbsent = "AAAAAAAAAAAAAAAAAAAABQ";
const std::string kSecretText = "AARBQzMONluMUJxQMD0THd"; // bytes 0..15

// Derives the signing key from a secret and a label, as the authenticator has to do from its
// files. The label is part of the derivation, so the same secret gives different keys for
// passwords and for tokens. The result is a string because the token helper takes its keys that
// way.
std::string keyOf(const std::string& secret, const char* label)
{
    auto key = jwt_profile::v1::enroll::detail::deriveHkdf(reinterpret_cast<const std::uint8_t*>(secret.data()),
                                                           secret.size(), label);
    return std::string(reinterpret_cast<const char*>(key->data()), key->size());
}

std::string claims(std::int64_t iat, std::int64_t exp)
{
    return R"({"iat":)" + std::to_string(iat) + R"(,"nbf":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp)
           + R"(,"jti":"AAAAAAAAAAAAAAAAAAAAAA"})";
}

// The kid goes in unescaped, which suits the plain ids used here.
std::string kidHeader(const std::string& kid)
{
    return R"({"alg":"HS256","kid":")" + kid + R"(","typ":"kelto-enroll+jwt"})";
}

void write(const std::string& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a key source opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The extra text is placed before the closing brace and must bring its own leading comma. All
// entries share one secret, so the outcomes below differ by the state of the token and not by its
// key.
std::string entry(const std::string& id, std::int64_t expires, bool revoked, const std::string& extra = "")
{
    return R"({"id":")" + id + R"(","secret":")" + kSecretText + R"(","expires":)" + std::to_string(expires)
           + R"(,"revoked":)" + (revoked ? "true" : "false") + extra + "}";
}

class EnrollmentAuthenticatorTest : public ::testing::Test
{
protected:
    // Writes both files before the key sources are created over them. The four tokens are one
    // usable, one expiring at kNow, one revoked and one with its single use spent.
    void SetUp() override
    {
        write(m_dir / "enrolld.pass", kPassword);
        write(m_dir / "enrollment_tokens.json",
              R"({"version":1,"tokens":[)" + entry(kLive, kNow + 3600, false) + "," + entry(kExpiring, kNow, false)
                  + "," + entry(kRevoked, kNow + 3600, true) + ","
                  + entry(kExhausted, kNow + 3600, false, R"(,"max_uses":1,"uses":1)") + "]}");
        const portald::auth::SourceOptions options {};
        m_password = std::make_shared<portald::auth::PasswordKeySource>(m_dir / "enrolld.pass", 60, false, options);
        m_tokens = std::make_shared<portald::auth::TokenKeySource>(m_dir / "enrollment_tokens.json", 60, false, options);
    }

    // The settings are, in order, whether a password is required, the time policy of 60 seconds
    // age and 30 skew, a body limit of 1000 bytes and the protocol version. Without sources both
    // pointers are null, which stands for a node with neither a password nor tokens.
    EnrollmentAuthenticator make(bool passwordRequired, bool withSources = true) const
    {
        return EnrollmentAuthenticator({passwordRequired, {60, 30}, 1000, "1"},
                                       withSources ? m_password : nullptr,
                                       withSources ? m_tokens : nullptr);
    }

    portald::testsupport::TemporaryDirectory m_dir {"kelto-enroll-auth"};
    std::shared_ptr<portald::auth::PasswordKeySource> m_password;
    std::shared_ptr<portald::auth::TokenKeySource> m_tokens;
};

// Returns None for a grant and for a re-enrollment credential alike, so tests that care which one
// it is must look at the variant themselves.
AuthError errorOf(const EnrollmentAuthResult& result)
{
    return std::holds_alternative<AuthError>(result) ? std::get<AuthError>(result) : AuthError::None;
}
} // namespace

TEST_F(EnrollmentAuthenticatorTest, HeadersAndBodySizeComeFirst)
{
    const auto authenticator = make(true);
    // Each call fails in several ways at once, and the error reported shows which check runs
    // first: version, then body size, then authorization.
    EXPECT_EQ(errorOf(authenticator.authenticate("", "", 0, kNow)), AuthError::MissingProtocolVersion);
    // The version is compared as text, so 01 does not pass for 1.
    EXPECT_EQ(errorOf(authenticator.authenticate("01", "", 0, kNow)), AuthError::UnsupportedProtocolVersion);
    EXPECT_EQ(errorOf(authenticator.authenticate("1", "", 1001, kNow)), AuthError::BodyTooLarge);
    // 1000 bytes are exactly the limit and pass, so the missing header is what gets reported; 1001
    // above was too many.
    EXPECT_EQ(errorOf(authenticator.authenticate("1", "", 1000, kNow)), AuthError::MissingAuthorization);
    EXPECT_EQ(errorOf(authenticator.authenticate("1", "Bearer ", 0, kNow)), AuthError::MalformedAuthorization);
    EXPECT_EQ(errorOf(authenticator.authenticate("1", "Basic abc", 0, kNow)), AuthError::MalformedAuthorization);
}

TEST_F(EnrollmentAuthenticatorTest, CredentialKinds)
{
    const std::string passwordKey = keyOf(kPassword, KELTO_HKDF_LABEL_ENROLL_PASSWORD);
    // The length is given explicitly because the secret starts with a zero byte, where a plain C
    // string would end. These are the bytes that kSecretText encodes.
    const std::string tokenKey = keyOf(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
                                       KELTO_HKDF_LABEL_ENROLL_TOKEN);
    const std::string plain = R"({"alg":"HS256","typ":"kelto-enroll+jwt"})";
    // The checks below refer to these tokens by index, so new ones belong at the end.
    const auto tokens = testtools::pythonTokens({
        {plain, claims(kNow, kNow + 30), passwordKey},                  // 0 password token
        {plain, claims(kNow, kNow + 30), std::string(32, 'x')},         // 1 wrong password key
        {plain, claims(kNow - 200, kNow - 170), passwordKey},           // 2 stale password token
        {kidHeader(kLive), claims(kNow, kNow + 30), tokenKey},          // 3 live token
        {kidHeader(kExpiring), claims(kNow, kNow + 30), tokenKey},      // 4 expires now
        {kidHeader(kRevoked), claims(kNow, kNow + 30), tokenKey},       // 5 revoked
        {kidHeader(kExhausted), claims(kNow, kNow + 30), tokenKey},     // 6 exhausted
        {kidHeader(kAbsent), claims(kNow, kNow + 30), tokenKey},        // 7 unknown id
        {kidHeader(kExpiring), claims(kNow, kNow + 30), passwordKey},   // 8 forged for an expired id
        {kidHeader("007"), claims(kNow - 900, kNow - 870), "anything"}, // 9 re-enrollment, stale and unsigned
        {R"({"alg":"HS256","typ":"other"})", claims(kNow, kNow + 30), passwordKey}, // 10 foreign profile
    });
    const auto bearer = [&](std::size_t i) { return "Bearer " + tokens[i]; };
    const auto required = make(true);

    const auto password = required.authenticate("1", bearer(0), 0, kNow);
    ASSERT_TRUE(std::holds_alternative<EnrollmentGrant>(password));
    EXPECT_TRUE(std::get<EnrollmentGrant>(password).usableCredential);
    // A password grant names no token, which is how it differs from the grant of an enrollment
    // token below.
    EXPECT_FALSE(std::get<EnrollmentGrant>(password).tokenId);
    // The scheme name is matched without regard to case. Only one space belongs to it: in the next
    // line the second space becomes part of the token, which is then invalid rather than the
    // header malformed.
    EXPECT_EQ(errorOf(required.authenticate("1", "BEARER " + tokens[0], 0, kNow)), AuthError::None);
    EXPECT_EQ(errorOf(required.authenticate("1", "Bearer  " + tokens[0], 0, kNow)), AuthError::InvalidToken);
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(1), 0, kNow)), AuthError::InvalidSignature);
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(2), 0, kNow)), AuthError::StaleToken);
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(10), 0, kNow)), AuthError::InvalidToken);

    const auto live = required.authenticate("1", bearer(3), 0, kNow);
    ASSERT_TRUE(std::holds_alternative<EnrollmentGrant>(live));
    EXPECT_EQ(std::get<EnrollmentGrant>(live).tokenId, kLive);
    EXPECT_TRUE(std::get<EnrollmentGrant>(live).usableCredential);
    // The token expires at kNow and is judged at kNow, so the moment of expiry itself already
    // counts as expired.
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(4), 0, kNow)), AuthError::TokenExpired);
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(5), 0, kNow)), AuthError::TokenRevoked);
    // A token with no uses left is still granted with its id, but marked as not usable. Callers
    // must therefore look at usableCredential and not just at the absence of an error.
    const auto exhausted = required.authenticate("1", bearer(6), 0, kNow);
    ASSERT_TRUE(std::holds_alternative<EnrollmentGrant>(exhausted));
    EXPECT_EQ(std::get<EnrollmentGrant>(exhausted).tokenId, kExhausted);
    EXPECT_FALSE(std::get<EnrollmentGrant>(exhausted).usableCredential);
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(7), 0, kNow)), AuthError::TokenUnknown);
    // The id is the expired one, but the signature is wrong, and the signature is reported.
    // Compare token 4, which has the same id and the right key and gives TokenExpired.
    EXPECT_EQ(errorOf(required.authenticate("1", bearer(8), 0, kNow)), AuthError::InvalidSignature);

    // This authenticator was given no re-enrollment keys, so an old bearer with an arbitrary
    // signature is handed on with its kid and full text instead of being refused. The credential
    // alone is no proof.
    const auto reenroll = required.authenticate("1", bearer(9), 0, kNow);
    ASSERT_TRUE(std::holds_alternative<ReenrollCredential>(reenroll));
    EXPECT_EQ(std::get<ReenrollCredential>(reenroll).kid, "007");
    EXPECT_EQ(std::get<ReenrollCredential>(reenroll).bearer, tokens[9]);

    // Open enrollment: anything unrecognised is admitted without a credential.
    const auto open = make(false);
    // Even a password token with a wrong signature is admitted here, but each grant says that
    // there is no usable credential.
    for (const std::string& authorization : {std::string(), std::string("Bearer "), bearer(10), bearer(1)})
    {
        const auto result = open.authenticate("1", authorization, 0, kNow);
        ASSERT_TRUE(std::holds_alternative<EnrollmentGrant>(result)) << authorization;
        EXPECT_FALSE(std::get<EnrollmentGrant>(result).usableCredential);
    }
    // From the head alone a password token (when asked for) and an enrollment token are judged; a re-enrollment,
    // and open enrollment without a token, are left for the body.
    const struct
    {
        // Refers to the authenticators above instead of copying them, so both must outlive the
        // table.
        const EnrollmentAuthenticator& by;
        std::string version;
        std::string authorization;
        // Empty means that the head gives no verdict and the body decides; AuthError::None means
        // that it was judged and accepted. The two must not be confused.
        std::optional<AuthError> judged;
    } heads[] {
        {required, "1", bearer(0), AuthError::None},
        {required, "01", bearer(0), AuthError::UnsupportedProtocolVersion},
        {required, "1", bearer(1), AuthError::InvalidSignature},
        {required, "1", bearer(2), AuthError::StaleToken},
        {required, "1", bearer(10), AuthError::InvalidToken},
        {required, "1", "", AuthError::MissingAuthorization},
        {required, "1", "Bearer forged.forged.forged", AuthError::InvalidToken},
        {required, "1", bearer(3), AuthError::None},
        {required, "01", bearer(3), AuthError::UnsupportedProtocolVersion},
        {required, "1", bearer(5), AuthError::TokenRevoked},
        {required, "1", bearer(7), AuthError::TokenUnknown},
        {required, "1", bearer(8), AuthError::InvalidSignature},
        {required, "1", bearer(9), std::nullopt},
        {open, "1", bearer(1), std::nullopt},
        {open, "1", bearer(7), AuthError::TokenUnknown},
        {open, "1", bearer(9), std::nullopt},
    };
    for (const auto& row : heads)
    {
        const auto head = row.by.authenticateHead(row.version, row.authorization, kNow);
        // Asserted before either optional is read, since a mismatch would make the dereference
        // below invalid. Open enrollment leaves a bad password token undecided, yet still refuses
        // an unknown enrollment token at its head.
        ASSERT_EQ(head.has_value(), row.judged.has_value()) << row.authorization;
        if (head)
        {
            EXPECT_EQ(errorOf(*head), *row.judged) << row.authorization;
        }
    }
    // An exhausted token passes its head without counting as a credential.
    const auto exhaustedHead = required.authenticateHead("1", bearer(6), kNow);
    ASSERT_TRUE(exhaustedHead && std::holds_alternative<EnrollmentGrant>(*exhaustedHead));
    EXPECT_FALSE(std::get<EnrollmentGrant>(*exhaustedHead).usableCredential);

    // Without sources: no password key, no token store.
    const auto bare = make(true, false);
    // A missing password key has an error of its own, whereas without a token store every token id
    // is simply unknown.
    EXPECT_EQ(errorOf(bare.authenticate("1", bearer(0), 0, kNow)), AuthError::EnrollmentKeyUnavailable);
    EXPECT_EQ(errorOf(bare.authenticate("1", bearer(3), 0, kNow)), AuthError::TokenUnknown);
}

// With the agents' re-enrollment keys a re-enrollment is judged at its head as a token is: verified, forged or
// stale against its agent's key; an agent whose key is still being fetched is left for the body, unverified.
TEST_F(EnrollmentAuthenticatorTest, ReenrollmentJudgedAgainstTheAgentsKey)
{
    const std::string secret(32, '\x07');
    // Records each agent the fetch is called for, to be compared at the end.
    std::vector<std::string> asked;
    // Has to be a shared_ptr, because starting a fetch calls shared_from_this. The fetch answers
    // for 009 before it returns and never answers for other agents, so these stay in the fetching
    // state.
    auto keys = std::make_shared<ReenrollKeys>(
        [&](const std::string& agentId, std::function<void(FetchedKey)> done)
        {
            asked.push_back(agentId);
            if (agentId == "009")
            {
                FetchedKey none;
                none.kind = FetchedKey::Kind::NoCredential;
                done(std::move(none));
            }
        },
        jwt_profile::v1::TimePolicy {60, 30});
    // Gives 007 its key directly, so no fetch is needed for it. The judge call that follows starts
    // the fetch for 009 and returns Unjudged although the answer arrives during the call; only
    // later calls see it.
    keys->learn("007", base::utils::hexOf(secret), kNow);
    // Its key asked for once: the daemon answered it has none.
    EXPECT_EQ(keys->judge("009", "", kNow), ReenrollJudgement::Unjudged);
    const EnrollmentAuthenticator authenticator({false, {60, 30}, 1000, "1"}, m_password, m_tokens, keys);
    ASSERT_EQ(errorOf(authenticator.authenticate("1", "", 0, kNow)), AuthError::None) << "open enrollment";
    const auto bearer = [](const std::string& agentId, const std::string& of, std::int64_t at)
    { return "Bearer " + portald::testsupport::reenrollmentToken(agentId, of, at); };
    // The old bearer is 600 seconds past, well beyond the 60 + 30 allowed. A wrong signature for
    // 007 is final at once, because its key was confirmed moments ago and is too recent to be
    // fetched again.
    const struct
    {
        const char* what;
        std::string authorization;
        std::optional<AuthError> judged; // None: verified
    } heads[] {
        {"the agent's own", bearer("007", secret, kNow), AuthError::None},
        {"signed with another secret", bearer("007", std::string(32, 'x'), kNow), AuthError::InvalidSignature},
        {"the agent's, too old", bearer("007", secret, kNow - 600), AuthError::StaleToken},
        {"an agent without a secret", bearer("009", secret, kNow), AuthError::UnknownAgent},
        {"an agent whose key is asked for", bearer("008", secret, kNow), std::nullopt},
    };
    for (const auto& row : heads)
    {
        const auto head = authenticator.authenticateHead("1", row.authorization, kNow);
        ASSERT_EQ(head.has_value(), row.judged.has_value()) << row.what;
        // Judged a second time on purpose: head and body must agree, and for 008 the second call
        // finds the fetch under way and must not start another.
        const auto body = authenticator.authenticate("1", row.authorization, 0, kNow);
        if (!head)
        {
            ASSERT_TRUE(std::holds_alternative<ReenrollCredential>(body)) << row.what;
            // The credential is passed on, but marked as unverified, so the decision is still
            // open.
            EXPECT_FALSE(std::get<ReenrollCredential>(body).verified) << row.what;
            continue;
        }
        EXPECT_EQ(errorOf(*head), *row.judged) << row.what;
        EXPECT_EQ(errorOf(body), *row.judged) << row.what;
        if (*row.judged == AuthError::None)
        {
            ASSERT_TRUE(std::holds_alternative<ReenrollCredential>(*head)) << row.what;
            EXPECT_TRUE(std::get<ReenrollCredential>(*head).verified) << row.what;
        }
    }
    // Each was asked for once, in this order, and 007 not at all: neither its forged nor its stale
    // bearer led to a fetch.
    EXPECT_EQ(asked, (std::vector<std::string> {"009", "008"}));
}

TEST(EnrollmentConfig, RecordFields)
{
    // A record of zeros shows the defaults: 5 MiB for the body, and 60 and 30 seconds for the time
    // policy, while a zero timeout is passed on as zero.
    portald_module_config_t record {};
    auto config = buildEnrollmentConfig(record);
    EXPECT_EQ(config.maxBodyBytes, 5242880);
    EXPECT_EQ(config.enrolldConnectTimeoutMs, 0);
    EXPECT_EQ(config.timePolicy.maxAgeSeconds, 60);
    EXPECT_EQ(config.timePolicy.skewSeconds, 30);

    record.https_enrollment_enabled = true;
    record.enroll_use_password = true;
    // The record counts in seconds and the configuration in milliseconds, so 2 becomes 2000. The
    // queue size of -1 below becomes 0.
    record.enrolld_connect_timeout = 2;
    record.enrolld_response_timeout = 0;
    record.enrolld_max_queue_size = -1;
    record.enrolld_worker_threads = 3;
    record.auth_max_body_size = 77;
    std::strcpy(record.manager_version, "4.8.2");
    config = buildEnrollmentConfig(record);
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.usePassword);
    EXPECT_EQ(config.enrolldConnectTimeoutMs, 2000);
    EXPECT_EQ(config.enrolldResponseTimeoutMs, 0);
    EXPECT_EQ(config.enrolldMaxQueueSize, 0);
    EXPECT_EQ(config.enrolldWorkerThreads, 3);
    EXPECT_EQ(config.maxBodyBytes, 77);
    EXPECT_EQ(config.managerVersion, "4.8.2");

    // The skew counts only when its flag is set: above, the flag and the value were both zero and
    // the result was 30. Once it is set, a negative value is refused with an exception and not
    // clamped as the queue size is.
    record.jwt_clock_skew_set = 1;
    record.jwt_clock_skew = -1;
    EXPECT_THROW(buildEnrollmentConfig(record), std::invalid_argument);
}
