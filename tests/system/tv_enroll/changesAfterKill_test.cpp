// Changes to enrolled agents on auth.sock (a removal, a credential rotation, an
// add that takes over a name) with kelto-manager-enrolld killed right after
// each answer: client.keys and the database daemon then hold exactly what was
// answered, and the restarted daemon keeps it so.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "enrolldWithDatabase.hpp"
#include "reenroll_bearer.h"

namespace
{
using systemtest::Answer;

constexpr int kRounds = 3;

using EnrollmentChangesAfterKill = systemtest::EnrolldWithDatabase;

TEST_F(EnrollmentChangesAfterKill, ARemovalIsGoneFromClientKeysAndTheDatabase)
{
    std::vector<Answer> agents;
    for (int i = 0; i < kRounds; ++i)
    {
        const std::string name = "gone-" + std::to_string(i);
        agents.push_back(add(name));
        ASSERT_EQ(agents.back().error, 0);
        ASSERT_TRUE(databaseComesToHold(agents.back().id, name + " " + agents.back().key + " " + agents.back().secret));
    }
    for (const Answer& agent : agents)
    {
        ASSERT_EQ(askThenKill(R"({"function":"remove","arguments":{"id":")" + agent.id + R"("}})").error, 0);
        EXPECT_EQ(keysLine(agent.id), "") << "answered removed, still listed";
        startEnrolld();
        EXPECT_TRUE(databaseComesToHold(agent.id, "")) << databaseRecord(agent.id);
        EXPECT_EQ(keysLine(agent.id), "");
    }
}

TEST_F(EnrollmentChangesAfterKill, ARotationLeavesOnlyTheNewCredentialsInBothPlaces)
{
    Answer agent = add("rotating");
    ASSERT_EQ(agent.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "rotating " + agent.key + " " + agent.secret));
    for (int round = 0; round < kRounds; ++round)
    {
        const std::string bearer = reenroll_test::bearer(agent.id, agent.secret, time(nullptr));
        const Answer rotated = askThenKill(R"({"function":"add","arguments":{"name":"rotating","ip":"any",)"
                                           R"("reenroll":{"kid":")" +
                                           agent.id + R"(","bearer":")" + bearer + R"("}}})");
        ASSERT_EQ(rotated.error, 0) << round;
        ASSERT_EQ(rotated.id, agent.id);
        ASSERT_NE(rotated.key, agent.key);
        EXPECT_EQ(keysLine(agent.id), agent.id + " rotating any " + rotated.key) << "round " << round;
        startEnrolld();
        EXPECT_TRUE(databaseComesToHold(agent.id, "rotating " + rotated.key + " " + rotated.secret))
            << "round " << round << ": " << databaseRecord(agent.id);
        EXPECT_EQ(keysLine(agent.id), agent.id + " rotating any " + rotated.key);
        agent = rotated;
    }
}

TEST_F(EnrollmentChangesAfterKill, AnAddUnderATakenNameReplacesTheHolderInBothPlaces)
{
    const std::string force = R"(,"force":{"enabled":true,"key_mismatch":false,)"
                              R"("disconnected_time":{"enabled":false,"value":0},"after_registration_time":0})";
    Answer holder = add("taken");
    ASSERT_EQ(holder.error, 0);
    ASSERT_TRUE(databaseComesToHold(holder.id, "taken " + holder.key + " " + holder.secret));
    for (int round = 0; round < kRounds; ++round)
    {
        const Answer added = askThenKill(R"({"function":"add","arguments":{"name":"taken","ip":"any")" + force + "}}");
        ASSERT_EQ(added.error, 0) << round;
        ASSERT_NE(added.id, holder.id);
        EXPECT_EQ(keysLine(holder.id), "") << "round " << round;
        EXPECT_EQ(keysLine(added.id), added.id + " taken any " + added.key);
        startEnrolld();
        EXPECT_TRUE(databaseComesToHold(added.id, "taken " + added.key + " " + added.secret))
            << "round " << round << ": " << databaseRecord(added.id);
        EXPECT_TRUE(databaseComesToHold(holder.id, "")) << "round " << round << ": " << databaseRecord(holder.id);
        holder = added;
    }
}
} // namespace
