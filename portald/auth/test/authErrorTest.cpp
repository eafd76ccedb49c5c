// Tests of AuthError's names, public answers and the verifier errors' mapping.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <portald/auth/authError.hpp>

using namespace portald::auth;

// Goes from the number to the log name and to the public answer, so it fixes the numeric values as
// well: moving an enumerator breaks its row.
TEST(AuthError, NamesAndPublicAnswers)
{
    // The missing key, the refused address, the invalid token, the bad signature and the identity
    // mismatch share this header, the same code and the same message. A client sees one answer for
    // the five, and the difference stays in the names from toString.
    const std::string sig = R"(Bearer error="invalid_token", error_description="invalid_signature")";
    const std::string req = R"(Bearer error="invalid_request")";
    const std::string auth = "Invalid client authentication";
    struct Row
    {
        // A plain int, so that the table can hold 21 and -1, which have no name of their own. They
        // must read "unknown" and be answered with 401 like a bad signature, not with a success.
        int value;
        std::string name;
        int status;
        std::string message;
        // Null means that the answer carries no code, which the test keeps apart from an empty
        // text.
        const char* code;
        std::string www; // empty: absent
    };
    // In this table the 401 rows carry both a code and a WWW-Authenticate value, and the rows with
    // another status carry neither. Value 16 is the one 401 whose header is the bare scheme,
    // without an error parameter.
    const Row rows[] = {
        {0, "none", 200, "", nullptr, ""},
        {1, "missing_protocol_version", 400, "Missing required header: protocol-version", nullptr, ""},
        {2, "unsupported_protocol_version", 400, "Unsupported protocol-version", nullptr, ""},
        {3, "missing_authorization", 401, auth, "invalid_request", req},
        {4, "malformed_authorization", 401, auth, "invalid_request", req},
        {5, "unknown_agent", 401, auth, "unknown_agent",
         R"(Bearer error="invalid_token", error_description="unknown_agent")"},
        {6, "missing_key", 401, auth, "invalid_signature", sig},
        {7, "address_not_allowed", 401, auth, "invalid_signature", sig},
        {8, "invalid_token", 401, auth, "invalid_signature", sig},
        {9, "invalid_signature", 401, auth, "invalid_signature", sig},
        {10, "stale_token", 401, auth, "stale_token", R"(Bearer error="invalid_token", error_description="stale_token")"},
        {11, "identity_mismatch", 401, auth, "invalid_signature", sig},
        {12, "payload_agent_mismatch", 400, "Invalid event batch", nullptr, ""},
        {13, "body_too_large", 413, "Request payload is too large", nullptr, ""},
        {14, "unsupported_content_encoding", 415, "Unsupported Content-Encoding", nullptr, ""},
        {15, "malformed_content_encoding", 400, "Malformed compressed body", nullptr, ""},
        {16, "enrollment_key_unavailable", 401, auth, "enrollment_key_unavailable", "Bearer"},
        {17, "token_unknown", 401, auth, "token_unknown",
         R"(Bearer error="invalid_token", error_description="token_unknown")"},
        {18, "token_expired", 401, auth, "token_expired",
         R"(Bearer error="invalid_token", error_description="token_expired")"},
        {19, "token_revoked", 401, auth, "token_revoked",
         R"(Bearer error="invalid_token", error_description="token_revoked")"},
        {20, "agent_busy", 503, "Service unavailable", nullptr, ""},
        {21, "unknown", 401, auth, "invalid_signature", sig},
        {-1, "unknown", 401, auth, "invalid_signature", sig},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.value);
        const auto error = static_cast<AuthError>(row.value);
        EXPECT_EQ(toString(error), row.name);
        const auto answer = publicErrorFor(error);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.message, row.message);
        // An absent code has to be a null pointer; an empty string would fail the row.
        if (row.code == nullptr)
        {
            EXPECT_EQ(answer.errorCode, nullptr);
        }
        else
        {
            ASSERT_NE(answer.errorCode, nullptr);
            EXPECT_STREQ(answer.errorCode, row.code);
        }
        if (row.www.empty())
        {
            EXPECT_EQ(answer.wwwAuthenticate, nullptr);
        }
        else
        {
            // Stops before the comparison below, because building or comparing a std::string with
            // a null pointer is undefined.
            ASSERT_NE(answer.wwwAuthenticate, nullptr);
            EXPECT_EQ(answer.wwwAuthenticate, row.www);
        }
    }
}

// Three verifier errors keep a meaning of their own; the others fall to InvalidToken. That
// includes None, so a caller that maps a result without checking it first still ends with a
// refusal and not with AuthError's own "none".
TEST(AuthError, VerifierErrorsMapToRequestErrors)
{
    using jwt_profile::v1::VerifyError;
    EXPECT_EQ(toAuthError(VerifyError::BadSignature), AuthError::InvalidSignature);
    EXPECT_EQ(toAuthError(VerifyError::Stale), AuthError::StaleToken);
    EXPECT_EQ(toAuthError(VerifyError::IdentityMismatch), AuthError::IdentityMismatch);
    EXPECT_EQ(toAuthError(VerifyError::Malformed), AuthError::InvalidToken);
    EXPECT_EQ(toAuthError(VerifyError::None), AuthError::InvalidToken);
    // A value outside the names listed above, to show that the mapping has a fallback.
    EXPECT_EQ(toAuthError(static_cast<VerifyError>(9)), AuthError::InvalidToken);
}
