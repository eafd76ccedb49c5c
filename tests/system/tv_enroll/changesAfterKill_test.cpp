// Changes to enrolled agents on auth.sock (a removal, a credential rotation, an
// add that takes over a name) with kelto-manager-enrolld killed right after
// each answer: client.keys and the database daemon then hold exactly what was
// answered, and the restarted daemon keeps it so, and gives the same answer to
// the same request asked again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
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
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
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
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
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
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
        EXPECT_TRUE(databaseComesToHold(added.id, "taken " + added.key + " " + added.secret))
            << "round " << round << ": " << databaseRecord(added.id);
        EXPECT_TRUE(databaseComesToHold(holder.id, "")) << "round " << round << ": " << databaseRecord(holder.id);
        holder = added;
    }
}
// An answer its requester never read, then enrolld stopped by SIGTERM or
// SIGKILL and started again: the same request gets the same answer, a rotation
// the credentials it was given, an enrollment the agent it created.
class AnswersAcrossARestart : public systemtest::EnrolldWithDatabase,
                              public ::testing::WithParamInterface<int>
{
protected:
    void restart()
    {
        m_home->stop(GetParam());
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
    }
};

TEST_P(AnswersAcrossARestart, ARotationAskedAgainGetsTheCredentialsItWasGiven)
{
    const Answer agent = add("rotating");
    ASSERT_EQ(agent.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "rotating " + agent.key + " " + agent.secret));
    const std::string request = R"({"function":"add","arguments":{"name":"rotating","ip":"any","reenroll":{"kid":")" +
                                agent.id + R"(","bearer":")" +
                                reenroll_test::bearer(agent.id, agent.secret, time(nullptr)) + R"("}}})";
    const Answer rotated = ask(request);
    ASSERT_EQ(rotated.error, 0);
    restart();
    const Answer again = ask(request);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.id, agent.id);
    EXPECT_EQ(again.key, rotated.key);
    EXPECT_EQ(again.secret, rotated.secret);
    EXPECT_EQ(keysLine(agent.id), agent.id + " rotating any " + rotated.key);
    EXPECT_TRUE(databaseComesToHold(agent.id, "rotating " + rotated.key + " " + rotated.secret));
    // The credentials given serve the next rotation.
    Answer next;
    systemtest::DaemonHome::waitUntil([&] {
        next = ask(R"({"function":"add","arguments":{"name":"rotating","ip":"any","reenroll":{"kid":")" + agent.id +
                   R"(","bearer":")" + reenroll_test::bearer(agent.id, rotated.secret, time(nullptr)) + R"("}}})");
        return next.error != 9030;
    });
    EXPECT_EQ(next.error, 0);
}

TEST_P(AnswersAcrossARestart, AnEnrollmentAskedAgainGetsTheAgentItCreated)
{
    const std::string request =
        R"({"function":"add","arguments":{"name":"lost","ip":"any","groups":"default","source":"192.0.2.7"}})";
    const Answer enrolled = ask(request);
    ASSERT_EQ(enrolled.error, 0);
    restart();
    ASSERT_TRUE(databaseComesToHold(enrolled.id, "lost " + enrolled.key + " " + enrolled.secret));
    const Answer again = ask(request);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.id, enrolled.id);
    EXPECT_EQ(again.key, enrolled.key);
    EXPECT_EQ(again.secret, enrolled.secret);
    EXPECT_EQ(ask(R"({"function":"add","arguments":{"name":"lost","ip":"any","groups":"default",)"
                  R"("source":"192.0.2.8"}})")
                  .error,
              9008);
}

INSTANTIATE_TEST_SUITE_P(Signals, AnswersAcrossARestart, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGKILL";
                         });

// A retry window of 3 s (a bearer's 2 s and no clock skew).
class EnrollmentRetryWindow : public systemtest::EnrolldWithDatabase
{
protected:
    void prepareConfig() override
    {
        std::ofstream(config() / "kelto-manager-internal-options.conf")
            << "portald.jwt_max_age=2\nportald.jwt_clock_skew=0\n";
    }
};

// The same enrollment from the same source is its requester's retry only
// within the window, answered with a warning; later it is another host that
// sends the same request (behind NAT, a cloned machine) and meets "Duplicate
// name", also after a restart.
TEST_F(EnrollmentRetryWindow, TheSameEnrollmentLaterIsRefusedItsName)
{
    const std::string request = R"({"function":"add","arguments":{"name":"clone","ip":"any","source":"192.0.2.9"}})";
    const Answer first = ask(request);
    ASSERT_EQ(first.error, 0);
    ASSERT_TRUE(databaseComesToHold(first.id, "clone " + first.key + " " + first.secret));
    const Answer retry = ask(request);
    EXPECT_EQ(retry.error, 0);
    EXPECT_EQ(retry.key, first.key);
    EXPECT_NE(m_home->errors().find("WARNING: Enrollment of agent 'clone' (id '" + first.id + "') answered again"),
              std::string::npos)
        << m_home->errors();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(ask(request).error, 9008);
    m_home->stop(SIGKILL);
    ASSERT_NO_FATAL_FAILURE(startEnrolld());
    EXPECT_EQ(ask(request).error, 9008);
}
} // namespace
