// client.keys missing or empty at a start, and the starts after it: the
// database's agents the key file does not list are kept until the operator
// restores the file or deletes the mark that start left, while the deletions
// the purge journal proves still reach the database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canned_http_server.h"
#include "enrolldWithDatabase.hpp"
#include "reenroll_bearer.h"

namespace
{
namespace fs = std::filesystem;
using systemtest::Answer;
using systemtest::DaemonHome;

constexpr const char* kKept = "client.keys was missing or empty at start";

class EnrolldKeysFileLost : public systemtest::EnrolldWithDatabase
{
protected:
    size_t count(const std::string& text) const
    {
        const std::string errors = m_home->errors();
        size_t found = 0;
        for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
        {
            ++found;
        }
        return found;
    }

    // Restarted by the signal; true once the new start has logged the text.
    bool restartLogs(int signal, const std::string& text)
    {
        const size_t before = count(text);
        m_home->stop(signal);
        startEnrolld();
        return !HasFatalFailure() && DaemonHome::waitUntil([&] { return count(text) > before; });
    }

    std::string record(const Answer& agent, const std::string& name) const
    {
        return name + " " + agent.key + " " + agent.secret;
    }

    fs::path mark() const { return *m_home / "queue/enrolld/keys-file-lost"; }

    // Four agents, a start without client.keys, one agent enrolled after it,
    // and starts by SIGTERM and SIGKILL that keep the four.
    void loseTheKeyFileAndEnrollOne()
    {
        for (int i = 0; i < 4; ++i)
        {
            m_agents.push_back(add("kept-" + std::to_string(i)));
            ASSERT_EQ(m_agents.back().error, 0);
            ASSERT_TRUE(databaseComesToHold(m_agents.back().id, record(m_agents.back(), "kept-" + std::to_string(i))));
        }
        m_home->stop(SIGTERM);
        fs::rename(config() / "client.keys", *m_home / "scratch/client.keys.saved");
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
        ASSERT_TRUE(m_home->waitForErrors(kKept)) << m_home->errors();
        m_newcomer = add("newcomer");
        ASSERT_EQ(m_newcomer.error, 0);
        ASSERT_TRUE(databaseComesToHold(m_newcomer.id, record(m_newcomer, "newcomer")));
        for (const int signal : {SIGTERM, SIGKILL})
        {
            SCOPED_TRACE(signal);
            EXPECT_TRUE(restartLogs(signal, kKept)) << m_home->errors();
            for (size_t i = 0; i < m_agents.size(); ++i)
            {
                EXPECT_EQ(databaseRecord(m_agents[i].id), record(m_agents[i], "kept-" + std::to_string(i)));
            }
        }
        EXPECT_TRUE(fs::exists(mark()));
    }

    std::vector<Answer> m_agents;
    Answer m_newcomer;
};

// The operator puts the lost lines back beside the newcomer's: every agent
// stays, and the mark goes, so later starts reconcile as usual again.
TEST_F(EnrolldKeysFileLost, TheGuardLastsUntilTheKeyFileIsRestored)
{
    ASSERT_NO_FATAL_FAILURE(loseTheKeyFileAndEnrollOne());
    m_home->stop(SIGTERM);
    {
        std::ifstream saved(*m_home / "scratch/client.keys.saved");
        std::ofstream(config() / "client.keys", std::ios::app) << saved.rdbuf();
    }
    ASSERT_TRUE(m_home->chownToDaemonUser());
    EXPECT_TRUE(restartLogs(SIGTERM, "client.keys lists every agent of the database: ")) << m_home->errors();
    EXPECT_FALSE(fs::exists(mark()));
    for (size_t i = 0; i < m_agents.size(); ++i)
    {
        EXPECT_EQ(databaseRecord(m_agents[i].id), record(m_agents[i], "kept-" + std::to_string(i)));
    }
    EXPECT_EQ(databaseRecord(m_newcomer.id), record(m_newcomer, "newcomer"));
}

// The operator deletes the mark, as the warning says: the next start removes
// the agents client.keys does not list, and keeps the newcomer.
TEST_F(EnrolldKeysFileLost, DeletingTheMarkHasTheUnlistedAgentsRemoved)
{
    ASSERT_NO_FATAL_FAILURE(loseTheKeyFileAndEnrollOne());
    fs::remove(mark());
    EXPECT_TRUE(restartLogs(SIGTERM, "4 agent(s) of the database are no longer in client.keys; removing them."))
        << m_home->errors();
    for (const Answer& agent : m_agents)
    {
        EXPECT_TRUE(databaseComesToHold(agent.id, "")) << databaseRecord(agent.id);
    }
    EXPECT_EQ(databaseRecord(m_newcomer.id), record(m_newcomer, "newcomer"));
}

// While the mark keeps them, the agents client.keys does not list keep their
// names: an enrollment under one is refused; a removal of one is applied; one
// that re-enrolls with its secret is listed again. The lines of those still
// kept then put back, as the README says, no name is listed twice.
TEST_F(EnrolldKeysFileLost, TheKeptAgentsKeepTheirNamesAndMayGoOrComeBack)
{
    ASSERT_NO_FATAL_FAILURE(loseTheKeyFileAndEnrollOne());
    EXPECT_EQ(add("kept-0").error, 9008);
    EXPECT_EQ(ask(R"({"function":"remove","arguments":{"id":")" + m_agents[1].id + R"("}})").error, 0);
    EXPECT_TRUE(databaseComesToHold(m_agents[1].id, "")) << databaseRecord(m_agents[1].id);
    const Answer& back = m_agents[2];
    const Answer rotated = ask(R"({"function":"add","arguments":{"name":"kept-2","ip":"any","reenroll":{"kid":")" +
                               back.id + R"(","bearer":")" +
                               reenroll_test::bearer(back.id, back.secret, time(nullptr)) + R"("}}})");
    ASSERT_EQ(rotated.error, 0);
    EXPECT_EQ(keysLine(back.id), back.id + " kept-2 any " + rotated.key);
    EXPECT_TRUE(databaseComesToHold(back.id, record(rotated, "kept-2"))) << databaseRecord(back.id);

    m_home->stop(SIGTERM);
    {
        std::ifstream saved(*m_home / "scratch/client.keys.saved");
        std::ofstream keys(config() / "client.keys", std::ios::app);
        for (std::string line; std::getline(saved, line);)
        {
            if (line.rfind(m_agents[0].id + " ", 0) == 0 || line.rfind(m_agents[3].id + " ", 0) == 0)
            {
                keys << line << '\n';
            }
        }
    }
    ASSERT_TRUE(m_home->chownToDaemonUser());
    EXPECT_TRUE(restartLogs(SIGTERM, "client.keys lists every agent of the database: ")) << m_home->errors();
    std::ifstream keys(config() / "client.keys");
    std::map<std::string, int> names;
    for (std::string id, name, rest; keys >> id >> name && std::getline(keys, rest);)
    {
        EXPECT_EQ(++names[name], 1) << name;
    }
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(databaseRecord(m_agents[0].id), record(m_agents[0], "kept-0"));
}

// A removal answered while the database was away, its deletion journaled,
// then enrolld killed and client.keys lost: the next start hands the deletion
// to a job registry that takes it, and still removes the agent from the
// database; the agent client.keys merely lacks is kept.
TEST_F(EnrolldKeysFileLost, ADeletionRecoveredAtStartIsAppliedWhoeverTakesItsTask)
{
    const Answer stays = add("stays");
    const Answer goes = add("goes");
    ASSERT_EQ(stays.error, 0);
    ASSERT_EQ(goes.error, 0);
    ASSERT_TRUE(databaseComesToHold(goes.id, record(goes, "goes")));
    ASSERT_TRUE(databaseComesToHold(stays.id, record(stays, "stays")));
    stopDatabase();
    ASSERT_EQ(ask(R"({"function":"remove","arguments":{"id":")" + goes.id + R"("}})").error, 0);
    const auto journaled = [&] {
        std::ifstream in(*m_home / "queue/enrolld/pending-purges");
        return std::string(std::istreambuf_iterator<char>(in), {}).find("purge " + goes.id + " ") != std::string::npos;
    };
    ASSERT_TRUE(DaemonHome::waitUntil(journaled));
    m_home->stop(SIGKILL);
    fs::remove(config() / "client.keys");
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    const fs::path tasks = *m_home / "queue/sockets/task-http.sock";
    CannedServer registry(tasks.string(), reply(200, R"({"result":"created","task_id":"t"})"));
    ASSERT_EQ(chmod(tasks.c_str(), 0666), 0);
    ASSERT_NO_FATAL_FAILURE(startEnrolld());
    EXPECT_TRUE(m_home->waitForErrors(kKept)) << m_home->errors();
    EXPECT_TRUE(databaseComesToHold(goes.id, "")) << databaseRecord(goes.id);
    EXPECT_FALSE(journaled());
    EXPECT_EQ(databaseRecord(stays.id), record(stays, "stays"));
}
} // namespace
