// Changes to enrolled agents on auth.sock (a removal, a credential rotation, an
// add that takes over a name) with kelto-manager-enrolld killed right after
// each answer: client.keys and the database daemon then hold exactly what was
// answered, and the restarted daemon keeps it so.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "daemonHome.hpp"
#include "localSockets.hpp"
#include "privateNetwork.hpp"
#include "reenroll_bearer.h"

namespace
{
namespace fs = std::filesystem;
using systemtest::DaemonHome;
using systemtest::askFramed;

constexpr int kRounds = 3;

// What auth.sock answered: error 0 with the agent's id, key and secret, or the error code.
struct Answer
{
    int error = -1;
    std::string id;
    std::string key;
    std::string secret;
};

Answer parse(const std::string& text)
{
    Answer out;
    cJSON* json = cJSON_Parse(text.c_str());
    const cJSON* error = cJSON_GetObjectItem(json, "error");
    const cJSON* data = cJSON_GetObjectItem(json, "data");
    out.error = cJSON_IsNumber(error) ? error->valueint : -1;
    for (auto [member, field] : {std::pair {"id", &out.id}, {"key", &out.key}, {"reenroll_secret", &out.secret}})
    {
        const cJSON* item = cJSON_GetObjectItem(data, member);
        *field = cJSON_IsString(item) ? item->valuestring : "";
    }
    cJSON_Delete(json);
    return out;
}

class EnrollmentChangesAfterKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = DaemonHome::unavailable(); !reason.empty())
        {
            GTEST_SKIP() << reason;
        }
        ASSERT_TRUE(systemtest::enterPrivateNetwork());
        m_home = std::make_unique<DaemonHome>("enrolld-changes", std::initializer_list<const char*> {
                                                                     "queue/sockets", "queue/enrolld", "queue/rids",
                                                                     "queue/db", "var/run", "logs", "scratch",
                                                                     "config/shared/default"});
        ASSERT_FALSE(m_home->path().empty());
        std::ofstream(config() / "kelto-manager.conf")
            << "<kelto_config><indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>"
               "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>"
               "<auth><use_password>no</use_password><legacy_enrollment>no</legacy_enrollment></auth>"
               "</kelto_config>\n";
        ASSERT_TRUE(m_home->chownToDaemonUser());
        m_database = m_home->spawn({KELTO_DB_PROGRAM, {"-f"}, config(), "/", true});
        ASSERT_TRUE(m_home->waitForPath("queue/sockets/kdb.sock")) << m_home->errors();
        // The module host would have registered the group directories.
        ASSERT_EQ(askDatabase("global insert-agent-group default"), "ok");
        startEnrolld();
    }

    void TearDown() override
    {
        m_home.reset();
        if (m_database > 0)
        {
            kill(m_database, SIGKILL);
            DaemonHome::exitStatus(m_database);
        }
    }

    fs::path config() const { return *m_home / "config"; }

    void startEnrolld()
    {
        // A socket left by a killed daemon does not mean the next one listens.
        fs::remove(*m_home / "queue/sockets/auth.sock");
        m_home->start({KELTO_ENROLLD_PROGRAM, {"-f"}, config(), "/", true});
        ASSERT_TRUE(m_home->waitForPath("queue/sockets/auth.sock")) << m_home->errors();
    }

    // The change's answer, and the daemon killed the moment it arrived. A
    // rotation refused while the last one is still being committed is asked
    // again, as an agent would.
    Answer askThenKill(const std::string& request)
    {
        Answer answer;
        DaemonHome::waitUntil([&] {
            answer = parse(askFramed(*m_home / "queue/sockets/auth.sock", request));
            return answer.error != 9030;
        });
        m_home->stop(SIGKILL);
        return answer;
    }

    std::string askDatabase(const std::string& query) const
    {
        return askFramed(*m_home / "queue/sockets/kdb.sock", query);
    }

    Answer add(const std::string& name)
    {
        return parse(askFramed(*m_home / "queue/sockets/auth.sock",
                               R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any"}})"));
    }

    // The active line of client.keys that carries the id, "" when there is none.
    std::string keysLine(const std::string& id) const
    {
        std::ifstream in(config() / "client.keys");
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind(id + " ", 0) == 0 && line.compare(id.size() + 1, 1, "!") != 0)
            {
                return line;
            }
        }
        return "";
    }

    // The database's record of the agent as "name key secret", "" when it has none.
    std::string databaseRecord(const std::string& id) const
    {
        const std::string answer = askDatabase("global get-agent-info " + std::to_string(std::stoi(id)));
        cJSON* json = answer.rfind("ok ", 0) == 0 ? cJSON_Parse(answer.c_str() + 3) : nullptr;
        const cJSON* record = cJSON_GetArrayItem(json, 0);
        std::string out;
        if (record)
        {
            for (const char* member : {"name", "internal_key", "reenroll_secret"})
            {
                const cJSON* item = cJSON_GetObjectItem(record, member);
                out += std::string(out.empty() ? "" : " ") + (cJSON_IsString(item) ? item->valuestring : "-");
            }
        }
        cJSON_Delete(json);
        return out;
    }

    // After the restart the database comes to hold what is expected (the writer reconciles it).
    bool databaseComesToHold(const std::string& id, const std::string& expected) const
    {
        return DaemonHome::waitUntil([&] { return databaseRecord(id) == expected; });
    }

    std::unique_ptr<DaemonHome> m_home;
    pid_t m_database {-1};
};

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
