// The key of an agent's re-enrollment bearers as auth.sock's "reenroll_key" hands it to the portal, from
// kelto-manager-enrolld with kelto-manager-db: the key derived from the secret the database holds, the key of
// the new secret once a rotation is committed (with the key of the one it replaced while its answer is kept for
// a retry), and the refusals of an unknown agent and of a database away.
#include <gtest/gtest.h>

#include <ctime>
#include <span>
#include <string>

#include <text/hex.hpp>

#include "enrolldWithDatabase.hpp"
#include "reenroll_bearer.h"

namespace
{
using systemtest::Answer;
using EnrolldReenrollKey = systemtest::EnrolldWithDatabase;

// What an agent signs its re-enrollment bearers with, from its secret.
std::string keyOf(const std::string& secretHex)
{
    unsigned char secret[32];
    unsigned char key[32];
    if (!base::utils::bytesOfHex(secretHex, secret) || etoken_derive_reenroll_key(secret, key) != 0)
    {
        return "";
    }
    return base::utils::hexOf(std::span<const unsigned char>(key));
}

std::string keyRequest(const std::string& id)
{
    return R"({"function":"reenroll_key","arguments":{"id":")" + id + R"("}})";
}

TEST_F(EnrolldReenrollKey, HandsOutTheKeyOfTheSecretOnRecord)
{
    const Answer agent = add("keyed");
    ASSERT_EQ(agent.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "keyed " + agent.key + " " + agent.secret));
    const std::string answered = systemtest::askFramed(*m_home / "queue/sockets/auth.sock", keyRequest(agent.id));
    EXPECT_EQ(systemtest::parse(answered).key, keyOf(agent.secret)) << answered;
    EXPECT_EQ(answered.find(agent.secret), std::string::npos) << "the secret stays here";

    const Answer rotated = ask(R"({"function":"add","arguments":{"name":"keyed","ip":"any","reenroll":{"kid":")"
                               + agent.id + R"(","bearer":")"
                               + reenroll_test::bearer(agent.id, agent.secret, time(nullptr)) + R"("}}})");
    ASSERT_EQ(rotated.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "keyed " + rotated.key + " " + rotated.secret));
    // While the rotation's answer is kept for a retry, the key of the secret it replaced comes along.
    const std::string afterRotation =
        systemtest::askFramed(*m_home / "queue/sockets/auth.sock", keyRequest(agent.id));
    EXPECT_EQ(systemtest::parse(afterRotation).key, keyOf(rotated.secret));
    EXPECT_NE(afterRotation.find(R"("previous_key":")" + keyOf(agent.secret) + "\""), std::string::npos)
        << afterRotation;
    EXPECT_EQ(afterRotation.find(agent.secret), std::string::npos);

    EXPECT_EQ(ask(keyRequest("999")).error, 9026);
    stopDatabase();
    EXPECT_EQ(ask(keyRequest(agent.id)).error, 9001);
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    EXPECT_EQ(ask(keyRequest(agent.id)).key, keyOf(rotated.secret));
}
} // namespace
