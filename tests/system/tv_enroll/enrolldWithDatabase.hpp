// kelto-manager-enrolld and kelto-manager-db run together on one home, for enrollment tests.
#pragma once
// kelto-manager-enrolld and kelto-manager-db started as real processes on one
// home, each in a private mount namespace with the home's config folder bound
// over the fixed configuration directory, the test in a network namespace of
// its own; what auth.sock answers and what client.keys and the database hold.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <cjson/cJSON.h>

#include "daemonHome.hpp"
#include "localSockets.hpp"
#include "privateNetwork.hpp"

namespace systemtest
{
namespace fs = std::filesystem;
// What auth.sock answered: error 0 with the agent's id, key and secret, or the error code.
struct Answer
{
    int error = -1;
    std::string id;
    std::string key;
    std::string secret;
};

inline Answer parse(const std::string& text)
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

class EnrolldWithDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto reason = DaemonHome::unavailable(); !reason.empty())
        {
            GTEST_SKIP() << reason;
        }
        ASSERT_TRUE(systemtest::enterPrivateNetwork());
        m_home = std::make_unique<DaemonHome>("enrolld-registry", std::initializer_list<const char*> {
                                                                      "queue/sockets", "queue/enrolld", "queue/rids",
                                                                      "queue/db", "var/run", "logs", "scratch",
                                                                      "config"});
        ASSERT_FALSE(m_home->path().empty());
        prepareConfig();
        fs::create_directories(config() / "shared/default");
        std::ofstream(config() / "kelto-manager.conf")
            << "<kelto_config><indexer><hosts><host>https://127.0.0.1:9200</host></hosts></indexer>"
               "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>"
            << authSection() << "</kelto_config>\n";
        ASSERT_TRUE(m_home->chownToDaemonUser());
        ASSERT_NO_FATAL_FAILURE(startDatabase());
        // The module host would have registered the group directories. The first request
        // creates the database's files, whose syncs a busy disk can hold for many seconds.
        ASSERT_EQ(askFramed(*m_home / "queue/sockets/kdb.sock", "global insert-agent-group default",
                            std::chrono::seconds(60)),
                  "ok")
            << m_home->errors();
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
    }

    void TearDown() override
    {
        stopDatabase(SIGKILL);
        m_home.reset();
    }

    // Before the configuration is written into the config folder.
    virtual void prepareConfig() {}

    virtual std::string authSection() const
    {
        return "<auth><use_password>no</use_password><legacy_enrollment>no</legacy_enrollment></auth>";
    }

    void startDatabase()
    {
        m_database = m_home->spawn({KELTO_DB_PROGRAM, {"-f"}, config(), "/", true});
        ASSERT_TRUE(m_home->waitForPath("queue/sockets/kdb.sock")) << m_home->errors();
    }

    void stopDatabase(int signal = SIGTERM)
    {
        if (m_database > 0)
        {
            kill(m_database, signal);
            DaemonHome::exitStatus(m_database);
            m_database = -1;
        }
        if (m_home)
        {
            fs::remove(*m_home / "queue/sockets/kdb.sock");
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

    Answer ask(const std::string& request) const
    {
        return parse(askFramed(*m_home / "queue/sockets/auth.sock", request));
    }

    Answer add(const std::string& name) const
    {
        return ask(R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any"}})");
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

    // The database's answer for the agent's groups.
    std::string groupOf(const std::string& id) const
    {
        return askDatabase("global select-agent-group " + std::to_string(std::stoi(id)));
    }

    // After the restart the database comes to hold what is expected (the writer reconciles it).
    bool databaseComesToHold(const std::string& id, const std::string& expected) const
    {
        return DaemonHome::waitUntil([&] { return databaseRecord(id) == expected; });
    }

    std::unique_ptr<DaemonHome> m_home;
    pid_t m_database {-1};
};

} // namespace systemtest
