// The whole manager, started as `make run` starts it on a fresh machine, with a fake indexer on loopback, and
// the README's round typed as it is written there (a certificate with more names, an enrollment token, the agent
// list): one simulated agent enrolls with the token, another over HTTPS with the enrollment password, keeps its
// control session alive, downloads its group's merged file, sends zstd event batches that end in the events file
// and the indexer and an inventory sync session whose documents end in their state index; after a stop and a
// restart the same agent is served without a new enrollment.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "managerHome.hpp"
#include "privateNetwork.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/eventBatch.hpp>
#include <simulated_agent/inventorySession.hpp>
#include <simulated_agent/legacyAgent.hpp>

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
using simulated_agent::AgentClient;

const std::string kVersion = "v5.0.0";
const std::string kIndexerPassword = "Ind3x:er pass";

std::vector<simulated_agent::Event> sshdLines()
{
    std::vector<simulated_agent::Event> events;
    for (int i = 0; i < 3; ++i)
    {
        events.push_back({'1', "/var/log/auth.log",
                          "Dec 19 10:0" + std::to_string(i) + ":02 web01 sshd[" + std::to_string(4200 + i)
                              + "]: Accepted password for user" + std::to_string(i) + " from 192.0.2." + std::to_string(10 + i)
                              + " port " + std::to_string(50000 + i) + " ssh2"});
    }
    return events;
}

std::vector<json> jsonLines(const fs::path& file)
{
    std::vector<json> documents;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
    {
        const auto document = json::parse(line, nullptr, false);
        if (document.is_object())
        {
            documents.push_back(document);
        }
    }
    return documents;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Whether the agent listener's certificate, checked against the manager's CA, holds a DNS name.
bool servesName(const systemtest::ManagerHome& manager, const std::string& name)
{
    const auto port = std::to_string(manager.httpsPort());
    const auto command = "curl -s -o /dev/null --max-time 10 --cacert "
                         + verdictd::test::shellQuoted((manager.config() / "certs/root-ca.pem").string()) + " --resolve "
                         + name + ":" + port + ":127.0.0.1 https://" + name + ":" + port + "/kelto-manager/";
    return std::system(command.c_str()) == 0;
}

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || getpwnam("kelto-manager") == nullptr)
        {
            GTEST_SKIP() << "manager mode needs root and the kelto-manager user";
        }
        ASSERT_TRUE(m_privateNetwork);
        ASSERT_TRUE(m_manager.prepare()) << verdictd::test::slurp(m_manager.installed().installLog());
        m_manager.indexer().requireLogin("kelto-indexer", kIndexerPassword);
    }

    // Entered before the home's fake indexer listens: the ports the home picks free stay free until the daemons
    // bind them, as no other test's sockets live in this namespace.
    const bool m_privateNetwork {systemtest::enterPrivateNetwork()};
    systemtest::ManagerHome m_manager;
};

TEST_F(ManagerTest, AnAgentEnrollsKeepsAliveAndItsEventsAreIndexedAcrossARestart)
{
    std::uint32_t agentId = 0;
    simulated_agent::Key agentKey {};
    const auto batch = sshdLines();
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(m_manager.runScript(), logs.path());
        ASSERT_TRUE(run.waitFor("default content imported as namespace \"local\"", std::chrono::seconds(90)))
            << run.output();
        ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(60))) << run.output();
        // The indexer asks for a login, which the operator keeps in the key store once the manager runs.
        ASSERT_TRUE(m_manager.storeIndexerLogin("kelto-indexer", kIndexerPassword));

        // The README's recipe for a certificate with more names, typed in the home as it is written there.
        const std::string names = "KELTO_MANAGER_CERT_NAMES=\"DNS:manager.example.net,IP:203.0.113.7\"";
        std::string said;
        std::string told;
        ASSERT_EQ(m_manager.inHome(run.pid(), "rm /etc/kelto-manager/certs/portald.pem /etc/kelto-manager/certs/portald-key.pem && "
                                                  + names + " bin/kelto-manager-first-start",
                                   said, told),
                  0)
            << said << told;
        EXPECT_NE(said.find("made the portal's certificate for "), std::string::npos) << said;
        EXPECT_NE(said.find("serves the new certificate once restarted"), std::string::npos) << said;
        // The running listener still serves the certificate it started with.
        EXPECT_FALSE(servesName(m_manager, "manager.example.net"));

        // An enrollment token for that name, minted as the README mints it, which the reference client enrolls with.
        ASSERT_EQ(m_manager.inHome(run.pid(),
                                   "bin/kelto-manager-enrolld --create-enrollment-token --address manager.example.net "
                                   "--ttl 7d --max-uses 10 --description \"web servers\"",
                                   said, told),
                  0)
            << said << told;
        const std::string token = said.substr(0, said.find('\n'));
        EXPECT_NE(told.find("endpoint: manager.example.net"), std::string::npos) << told;
        {
            AgentClient tokenAgent(m_manager.agentOptions());
            const auto withToken = tokenAgent.enrollWithToken(token, "web02", kVersion);
            ASSERT_EQ(withToken.status, 200) << withToken.error << withToken.body << token;
            EXPECT_EQ(tokenAgent.startup(kVersion).status, 200);
        }

        AgentClient agent(m_manager.agentOptions());
        // Names that paths are built from are refused before anything is created.
        for (const char* name : {"..", ".", "a/b"})
        {
            EXPECT_EQ(agent.enrollWithPassword(m_manager.password(), name, kVersion).status, 400) << name;
        }
        const auto enrolled = agent.enrollWithPassword(m_manager.password(), "web01", kVersion);
        ASSERT_EQ(enrolled.status, 200) << enrolled.error << enrolled.body << run.output();
        const auto enrollment = simulated_agent::parseEnrollment(enrolled.body);
        ASSERT_TRUE(enrollment) << enrolled.body;
        agentId = enrollment->id;
        agentKey = enrollment->key;
        EXPECT_TRUE(eventually(
            [&]
            {
                return verdictd::test::slurp(m_manager.config() / "client.keys").find(enrollment->keyHex)
                       != std::string::npos;
            }))
            << verdictd::test::slurp(m_manager.config() / "client.keys");

        EXPECT_TRUE(eventually([&] { return m_manager.agentRecord(agentId).value("name", "") == "web01"; }))
            << m_manager.agentRecord(agentId).dump();

        const auto started = agent.startup(kVersion);
        EXPECT_EQ(started.status, 200) << started.body;
        const auto alive = agent.keepAlive(kVersion, "web01");
        EXPECT_EQ(alive.status, 200) << alive.body;
        EXPECT_EQ(json::parse(alive.body, nullptr, false).value(json::json_pointer("/agent/groups"), json::array()),
                  json::array({"default"}))
            << alive.body;
        EXPECT_TRUE(eventually([&] { return m_manager.agentRecord(agentId).value("connection_status", "") == "active"; }))
            << m_manager.agentRecord(agentId).dump();
        // The operator's agent list, read as the README reads it, shows both agents.
        ASSERT_EQ(m_manager.inHome(run.pid(),
                                   "curl -s --unix-socket queue/sockets/kdb-http.sock http://localhost/v1/agents/all",
                                   said, told),
                  0)
            << told;
        const auto agents = json::parse(said, nullptr, false);
        ASSERT_TRUE(agents.is_array()) << said;
        EXPECT_TRUE(std::any_of(agents.begin(), agents.end(), [&](const json& a)
                                { return a.value("id", 0) == static_cast<int>(agentId) && a.value("name", "") == "web01"
                                         && a.value("status", "") == "active"; }))
            << said;
        EXPECT_TRUE(std::any_of(agents.begin(), agents.end(), [&](const json& a) { return a.value("name", "") == "web02"; }))
            << said;
        const auto record = m_manager.agentRecord(agentId);
        EXPECT_NE(record.value("version", "").find("5.0.0"), std::string::npos) << record.dump();
        EXPECT_NE(record.dump().find("default"), std::string::npos) << record.dump();

        // Its group's merged file, as the agent daemon built it, downloads whole.
        const auto merged = m_manager.config() / "shared/default/merged.mg";
        EXPECT_TRUE(eventually([&] { return fs::exists(merged); }));
        const auto download = agent.post("/download", R"({"resource_type":"config","resource_id":"default"})");
        EXPECT_EQ(download.status, 200) << download.body << download.error;
        EXPECT_FALSE(download.body.empty());
        EXPECT_EQ(download.body, verdictd::test::slurp(merged));

        // An upgrade task queued for the agent on the job registry reaches it in its next keep-alive answer.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const json task {{"agent_id", simulated_agent::canonicalId(agentId)},
                         {"task_type", "upgrade"},
                         {"create_time", now},
                         {"payload", {{"kpk_file", "kelto_agent_v5.0.1_linux_amd64.deb.kpk"}, {"kpk_version", "v5.0.1"}}}};
        const auto queued = verdictd::test::request(m_manager.installed().home() / "queue/sockets/task-http.sock", "POST", "/v1/tasks", task.dump());
        ASSERT_EQ(queued.status, 200) << queued.body;
        const auto taskId = json::parse(queued.body, nullptr, false).value("task_id", "");
        const auto withTask = json::parse(agent.keepAlive(kVersion, "web01").body, nullptr, false);
        const auto tasks = withTask.value("tasks", json::array());
        ASSERT_EQ(tasks.size(), 1U) << withTask.dump();
        EXPECT_EQ(tasks[0].value("task_id", ""), taskId);
        EXPECT_EQ(tasks[0].value("task_type", ""), "upgrade");
        EXPECT_EQ(tasks[0].value(json::json_pointer("/payload/kpk_version"), ""), "v5.0.1") << tasks[0].dump();
        // Taken once: the next keep-alive carries none.
        EXPECT_EQ(json::parse(agent.keepAlive(kVersion, "web01").body, nullptr, false).value("tasks", json::array()),
                  json::array());

        const auto sent = agent.sendEvents(simulated_agent::eventBatch(agentId, "web01", batch));
        EXPECT_EQ(sent.status, 202) << sent.body << sent.error;
        const auto eventsFile = m_manager.eventsFile();
        EXPECT_TRUE(eventually([&] { return jsonLines(eventsFile).size() >= batch.size(); })) << run.output();
        EXPECT_TRUE(eventually([&] { return m_manager.indexer().documents("kelto-events-v5-local").size() >= batch.size(); }));
        for (const auto& document : jsonLines(eventsFile))
        {
            EXPECT_EQ(document.value(json::json_pointer("/kelto/agent/id"), ""), simulated_agent::canonicalId(agentId))
                << document.dump();
            EXPECT_EQ(document.value(json::json_pointer("/event/outcome"), ""), "success") << document.dump();
        }
        EXPECT_EQ(agent.connectionsOpened(), 1);

        // Successive batches of one agent: the files keep no order between them, but their @timestamp gives it back.
        std::vector<std::string> sentInOrder;
        for (int round = 0; round < 8; ++round)
        {
            std::vector<simulated_agent::Event> lines;
            for (int i = 0; i < 3; ++i)
            {
                const int port = 51000 + round * 3 + i;
                lines.push_back({'1', "/var/log/auth.log",
                                 "Dec 19 11:00:00 web01 sshd[5000]: Accepted password for order from 192.0.2.50 port "
                                     + std::to_string(port) + " ssh2"});
                sentInOrder.push_back(lines.back().text);
            }
            EXPECT_EQ(agent.sendEvents(simulated_agent::eventBatch(agentId, "web01", lines)).status, 202);
        }
        const auto ordered = [&]
        {
            std::vector<std::pair<std::string, std::string>> stamped;
            for (const auto& document : jsonLines(eventsFile))
            {
                const auto original = document.value(json::json_pointer("/event/original"), "");
                if (original.find("for order from") != std::string::npos)
                {
                    stamped.emplace_back(document.value("@timestamp", ""), original);
                }
            }
            std::sort(stamped.begin(), stamped.end());
            std::vector<std::string> texts;
            for (const auto& [stamp, text] : stamped)
            {
                texts.push_back(text);
            }
            return texts;
        };
        EXPECT_TRUE(eventually([&] { return ordered().size() >= sentInOrder.size(); })) << run.output();
        EXPECT_EQ(ordered(), sentInOrder);

        // One inventory sync session: its documents, each with the checksum the agent computed, land in their
        // state index, scoped to the agent.
        const std::string packages = "kelto-states-inventory-packages";
        const json package {{"checksum", {{"hash", {{"sha1", "2c6f0bd25d1a3b0e7ec5c1a1f04fdd0e7d1b5c3a"}}}}},
                            {"package", {{"name", "openssh-server"}, {"version", "1:9.2p1-2"}}}};
        const simulated_agent::InventoryAgent inventory {simulated_agent::canonicalId(agentId), "web01", kVersion,
                                                         systemtest::ManagerHome::clusterName(), {"default"}};
        const auto synced = agent.post(
            "/stateful", simulated_agent::inventorySession(inventory, "syscollector", {{"pkg-openssh", packages, package.dump()}}));
        EXPECT_EQ(synced.status, 200) << synced.body << synced.error;
        EXPECT_TRUE(eventually([&] { return !m_manager.indexer().documents(packages).empty(); })) << run.output();
        const auto stored = m_manager.indexer().documents(packages);
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(stored[0].id, "node01_" + simulated_agent::canonicalId(agentId) + "_pkg-openssh");
        EXPECT_EQ(stored[0].source.at("checksum"), package.at("checksum")) << stored[0].source.dump();
        EXPECT_EQ(stored[0].source.at("package"), package.at("package")) << stored[0].source.dump();
        EXPECT_EQ(stored[0].source.value(json::json_pointer("/kelto/agent/id"), ""), simulated_agent::canonicalId(agentId));

        // The same agent over the legacy protocol, with the key enrollment gave it.
        simulated_agent::LegacyAgent legacy(simulated_agent::canonicalId(agentId), "web01", enrollment->keyHex, {0, 0});
        ASSERT_TRUE(legacy.connect("127.0.0.1", static_cast<std::uint16_t>(m_manager.legacyPort())));
        ASSERT_TRUE(legacy.send("#!-agent startup {\"version\":\"" + kVersion + "\"}"));
        const std::string legacyLine = "Dec 19 10:09:02 web01 sshd[4299]: Accepted password for legacy0 from 192.0.2.99 port 50099 ssh2";
        ASSERT_TRUE(legacy.send("1:/var/log/auth.log:" + legacyLine));
        EXPECT_TRUE(eventually(
            [&]
            {
                for (const auto& document : jsonLines(eventsFile))
                {
                    if (document.value(json::json_pointer("/event/original"), "") == legacyLine)
                    {
                        return document.value(json::json_pointer("/kelto/agent/id"), "") == simulated_agent::canonicalId(agentId);
                    }
                }
                return false;
            }))
            << verdictd::test::slurp(eventsFile) << run.output();

        // The upgrade's result, reported the way agents on this protocol report it, reaches task delivery.
        ASSERT_TRUE(legacy.send(R"(u:upgrade_module:{"command":"upgrade_update_status","parameters":{"error":0,"message":"Upgrade was successful"}})"));
        const auto managerLog = m_manager.installed().home() / "logs/kelto-manager.log";
        const std::string reported = "agent '" + simulated_agent::canonicalId(agentId)
                                     + "' reported upgrade result (error 0: Upgrade was successful)";
        EXPECT_TRUE(eventually([&] { return verdictd::test::slurp(managerLog).find(reported) != std::string::npos; }))
            << verdictd::test::slurp(managerLog);
        EXPECT_EQ(verdictd::test::slurp(managerLog).find(kIndexerPassword), std::string::npos);
        EXPECT_EQ(run.output().find(kIndexerPassword), std::string::npos);

        EXPECT_EQ(run.stop(SIGTERM), 0) << run.output();
        EXPECT_EQ(m_manager.installed().leftovers(), std::vector<std::string> {}) << run.output();
        // A normal round logs no error, and a warning only for what the operator is yet to do: here the indexer's
        // login, stored once the manager runs, and a certificate for this host, whose only address is loopback.
        EXPECT_EQ(systemtest::InstalledHome::unexplainedLines(verdictd::test::slurp(managerLog)), "");
    }
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess run(m_manager.runScript(), logs.path());
        ASSERT_TRUE(run.waitFor("kelto-manager: running from", std::chrono::seconds(90))) << run.output();
        EXPECT_EQ(run.output().find("wrote the enrollment password"), std::string::npos) << run.output();
        // The same agent, its key kept: no new enrollment.
        // Restarted, the listener serves the certificate with the names the recipe added.
        EXPECT_TRUE(servesName(m_manager, "manager.example.net"));
        AgentClient agent(m_manager.agentOptions());
        agent.setIdentity(agentId, agentKey);
        EXPECT_EQ(agent.startup(kVersion).status, 200);
        EXPECT_EQ(agent.keepAlive(kVersion, "web01").status, 200);
        EXPECT_EQ(run.stop(SIGTERM), 0) << run.output();
        EXPECT_EQ(m_manager.installed().leftovers(), std::vector<std::string> {}) << run.output();
    }
}
} // namespace
