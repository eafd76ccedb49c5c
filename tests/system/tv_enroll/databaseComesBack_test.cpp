// The database daemon as enrolld's writer meets it over time: it closes a
// connection left idle, and it goes away and comes back. Each change the
// writer owes reaches it, without an error line for a connection closed in
// between, and soon once it answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "enrolldWithDatabase.hpp"

namespace
{
using systemtest::Answer;
using systemtest::DaemonHome;

// The database closes a connection after 2 s without a request.
class EnrolldIdleDatabase : public systemtest::EnrolldWithDatabase
{
protected:
    void prepareConfig() override
    {
        std::ofstream(config() / "kelto-manager-internal-options.conf") << "kelto_db.idle_timeout=2\n";
    }
};

// One enrollment, then three idle spells, each past the database's idle limit so that it
// closes the writer's connection, and each followed by an enrollment: every one lands whole,
// the agent and its group, with no error line.
TEST_F(EnrolldIdleDatabase, EveryRequestAfterAnIdleCloseReconnectsQuietly)
{
    for (int spell = 0; spell <= 3; ++spell)
    {
        SCOPED_TRACE("spell " + std::to_string(spell));
        if (spell > 0)
        {
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
        const std::string name = "idle-" + std::to_string(spell);
        const Answer agent = add(name);
        ASSERT_EQ(agent.error, 0);
        EXPECT_TRUE(databaseComesToHold(agent.id, name + " " + agent.key + " " + agent.secret));
        EXPECT_TRUE(DaemonHome::waitUntil([&] { return groupOf(agent.id) == R"(ok [{"group":"default"}])"; }))
            << groupOf(agent.id);
    }
    EXPECT_EQ(m_home->errors().find("Unable to set agent centralized group"), std::string::npos) << m_home->errors();
}
using EnrolldDatabaseAway = systemtest::EnrolldWithDatabase;

// The database down for 15 s, killed (its socket left, refusing) or stopped (connections
// taken and never answered): two enrollments and a removal, 0.3 s apart, are each answered
// within a second from what client.keys holds, and the database holds all three, the
// agents with their group, once it is back.
class EnrolldDatabaseDown : public systemtest::EnrolldWithDatabase, public ::testing::WithParamInterface<int>
{
};

TEST_P(EnrolldDatabaseDown, ChangesAreAnsweredAtOnceAndReachItWhenBack)
{
    const Answer removed = add("removed");
    ASSERT_EQ(removed.error, 0);
    ASSERT_TRUE(databaseComesToHold(removed.id, "removed " + removed.key + " " + removed.secret));
    ASSERT_EQ(kill(m_database, GetParam()), 0);
    const auto down = std::chrono::steady_clock::now();
    const auto timed = [](const std::function<Answer()>& ask) {
        const auto start = std::chrono::steady_clock::now();
        const Answer answer = ask();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        return answer;
    };
    const Answer first = timed([&] { return add("first"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Answer second = timed([&] { return add("second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Answer removal = timed([&] { return ask(R"({"function":"remove","arguments":{"id":")" + removed.id + R"("}})"); });
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(removal.error, 0);
    EXPECT_TRUE(keysLine(removed.id).empty());
    std::this_thread::sleep_until(down + std::chrono::seconds(15));
    if (GetParam() == SIGSTOP)
    {
        ASSERT_EQ(kill(m_database, SIGCONT), 0);
    }
    else
    {
        DaemonHome::exitStatus(m_database);
        std::filesystem::remove(*m_home / "queue/sockets/kdb.sock");
        ASSERT_NO_FATAL_FAILURE(startDatabase());
    }
    const auto within = [](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    };
    EXPECT_TRUE(within([&] { return databaseRecord(removed.id).empty(); })) << databaseRecord(removed.id);
    for (const auto& [name, agent] : {std::pair {"first", first}, {"second", second}})
    {
        EXPECT_TRUE(within([&] { return databaseRecord(agent.id) == name + (" " + agent.key) + " " + agent.secret; }))
            << name << ": " << databaseRecord(agent.id);
        EXPECT_TRUE(within([&] { return groupOf(agent.id) == R"(ok [{"group":"default"}])"; }))
            << name << ": " << groupOf(agent.id);
    }
    EXPECT_EQ(m_home->errors().find("Unable to set agent centralized group"), std::string::npos) << m_home->errors();
}

INSTANTIATE_TEST_SUITE_P(KilledOrStopped, EnrolldDatabaseDown, ::testing::Values(SIGKILL, SIGSTOP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGKILL ? std::string("Killed") : std::string("Stopped");
                         });

// A removal and an enrollment answered while the database is away for 15 s,
// long enough for the writer's back-off to have grown to 16 s: both reach the
// database within a few seconds of its return, not at the next back-off step.
TEST_F(EnrolldDatabaseAway, OwedChangesReachTheDatabaseSoonAfterItIsBack)
{
    const Answer removed = add("removed");
    ASSERT_EQ(removed.error, 0);
    ASSERT_TRUE(databaseComesToHold(removed.id, "removed " + removed.key + " " + removed.secret));
    stopDatabase();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(ask(R"({"function":"remove","arguments":{"id":")" + removed.id + R"("}})").error, 0);
    const Answer added = add("added");
    ASSERT_EQ(added.error, 0);
    std::this_thread::sleep_until(stopped + std::chrono::seconds(15));
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    const auto back = std::chrono::steady_clock::now();
    const auto within = [&](const std::function<bool()>& condition) {
        while (!condition() && std::chrono::steady_clock::now() < back + std::chrono::seconds(5))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    };
    EXPECT_TRUE(within([&] { return databaseRecord(removed.id).empty(); })) << databaseRecord(removed.id);
    EXPECT_TRUE(within([&] { return databaseRecord(added.id) == "added " + added.key + " " + added.secret; }))
        << databaseRecord(added.id);
}

// An enrollment asked again while the database is away cannot be told whether
// its agent has connected since: it is told to try again, never that its name
// is taken, and is answered with its agent once the database is back.
TEST_F(EnrolldDatabaseAway, AnEnrollmentAskedAgainMeanwhileIsPutOff)
{
    const std::string request =
        R"({"function":"add","arguments":{"name":"retried","ip":"any","source":"192.0.2.7"}})";
    const Answer enrolled = ask(request);
    ASSERT_EQ(enrolled.error, 0);
    ASSERT_TRUE(databaseComesToHold(enrolled.id, "retried " + enrolled.key + " " + enrolled.secret));
    stopDatabase();
    const std::string putOff = systemtest::askFramed(*m_home / "queue/sockets/auth.sock", request);
    EXPECT_EQ(systemtest::parse(putOff).error, 9030);
    EXPECT_NE(putOff.find("The database is away"), std::string::npos) << putOff;
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    const Answer again = ask(request);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.id, enrolled.id);
    EXPECT_EQ(again.key, enrolled.key);
}
} // namespace
