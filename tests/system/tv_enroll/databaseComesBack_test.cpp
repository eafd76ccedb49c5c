// The database daemon as enrolld's writer meets it over time: it closes a
// connection left idle, and it goes away and comes back. Each change the
// writer owes reaches it, without an error line for a connection closed in
// between, and soon once it answers again.
#include <gtest/gtest.h>

#include <chrono>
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

    std::string groupOf(const std::string& id) const
    {
        return askDatabase("global select-agent-group " + std::to_string(std::stoi(id)));
    }
};

// Each enrollment after an idle spell lands whole: the agent and its group,
// with no error line.
TEST_F(EnrolldIdleDatabase, EveryRequestAfterAnIdleCloseReconnectsQuietly)
{
    for (int spell = 0; spell < 3; ++spell)
    {
        SCOPED_TRACE("spell " + std::to_string(spell));
        const std::string name = "idle-" + std::to_string(spell);
        const Answer agent = add(name);
        ASSERT_EQ(agent.error, 0);
        EXPECT_TRUE(databaseComesToHold(agent.id, name + " " + agent.key + " " + agent.secret));
        EXPECT_TRUE(DaemonHome::waitUntil([&] { return groupOf(agent.id) == R"(ok [{"group":"default"}])"; }))
            << groupOf(agent.id);
        // Past the database's idle limit, so that it closes the writer's connection.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    EXPECT_EQ(m_home->errors().find("Unable to set agent centralized group"), std::string::npos) << m_home->errors();
}
using EnrolldDatabaseAway = systemtest::EnrolldWithDatabase;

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
    EXPECT_EQ(ask(request).error, 9030);
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    const Answer again = ask(request);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.id, enrolled.id);
    EXPECT_EQ(again.key, enrolled.key);
}
} // namespace
