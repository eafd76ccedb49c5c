// The agent registry under the faults it meets: a key file missing or empty at
// start, a configuration folder too full for client.keys, the database away
// for a while, and answers of a rotation and of an enrollment that never reach
// their requester. What auth.sock and the legacy port answered is what
// client.keys and the database hold, and a refusal changes neither.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tv_net/tv_net.h>

#include "enrolldWithDatabase.hpp"
#include "legacyTls.hpp"
#include "reenroll_bearer.h"
#include "testCertificates.hpp"

namespace
{
namespace fs = std::filesystem;
using systemtest::Answer;
using systemtest::DaemonHome;

using EnrolldRegistry = systemtest::EnrolldWithDatabase;

// Polls for up to the given time.
bool holdsWithin(std::chrono::seconds limit, const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

std::string rotation(const std::string& id, const std::string& name, const std::string& bearer)
{
    return R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any","reenroll":{"kid":")" + id +
           R"(","bearer":")" + bearer + R"("}}})";
}

// A request sent whole on auth.sock; its connection is closed, the answer
// unread, once the daemon has acted on it and sent that answer.
bool sendUnanswered(const fs::path& socket, const std::string& request, const std::function<bool()>& acted)
{
    const int sock = TV_ConnectUnixDomain(socket.c_str(), SOCK_STREAM, 65536);
    if (sock < 0)
    {
        return false;
    }
    const bool sent = TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data()) == 0;
    pollfd answer {sock, POLLIN, 0};
    const bool done = sent && DaemonHome::waitUntil(acted) && poll(&answer, 1, 30000) == 1;
    close(sock);
    return done;
}

// The id of the line of the key file naming the agent with address any, "" when there is none.
std::string idOf(const fs::path& keysFile, const std::string& name)
{
    std::ifstream in(keysFile);
    const std::string keys(std::istreambuf_iterator<char>(in), {});
    const size_t at = keys.find(" " + name + " any ");
    const size_t start = at == std::string::npos ? at : keys.rfind('\n', at) + 1;
    return at == std::string::npos ? "" : keys.substr(start, at - start);
}

// Started while client.keys is missing or empty (an operator's mistake, a
// restore without the key file), enrolld removes no agent of the database:
// putting the file back finds every agent as it was, re-enrollment included.
TEST_F(EnrolldRegistry, AKeyFileMissingOrEmptyAtStartRemovesNoAgentOfTheDatabase)
{
    std::vector<Answer> agents;
    for (int i = 0; i < 4; ++i)
    {
        agents.push_back(add("kept-" + std::to_string(i)));
        ASSERT_EQ(agents.back().error, 0);
    }
    const auto record = [&](const Answer& agent, size_t i) {
        return "kept-" + std::to_string(i) + " " + agent.key + " " + agent.secret;
    };
    for (size_t i = 0; i < agents.size(); ++i)
    {
        ASSERT_TRUE(databaseComesToHold(agents[i].id, record(agents[i], i)));
    }
    for (const bool missing : {true, false})
    {
        SCOPED_TRACE(missing ? "missing" : "empty");
        m_home->stop(SIGTERM);
        fs::rename(config() / "client.keys", config() / "client.keys.saved");
        if (!missing)
        {
            std::ofstream {config() / "client.keys"};
            ASSERT_TRUE(m_home->chownToDaemonUser());
        }
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
        EXPECT_TRUE(m_home->waitForErrors("client.keys was missing or empty at start")) << m_home->errors();
        for (size_t i = 0; i < agents.size(); ++i)
        {
            EXPECT_EQ(databaseRecord(agents[i].id), record(agents[i], i));
        }
        m_home->stop(SIGTERM);
        fs::rename(config() / "client.keys.saved", config() / "client.keys");
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
    }
    const Answer rotated = ask(rotation(agents[0].id, "kept-0", reenroll_test::bearer(agents[0].id, agents[0].secret,
                                                                                      time(nullptr))));
    EXPECT_EQ(rotated.error, 0);
    EXPECT_TRUE(databaseComesToHold(agents[0].id, "kept-0 " + rotated.key + " " + rotated.secret));
}

// A folder of the home on a small file system of its own, which the test fills.
class EnrolldSmallFolder : public systemtest::EnrolldWithDatabase
{
protected:
    void prepareConfig() override
    {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        ASSERT_EQ(mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << strerror(errno);
        m_mounted = true;
    }

    void TearDown() override
    {
        stopDatabase(SIGKILL);
        if (m_home)
        {
            m_home->stop(SIGKILL);
        }
        if (m_mounted)
        {
            umount2(folder().c_str(), MNT_DETACH);
        }
        EnrolldWithDatabase::TearDown();
    }

    virtual fs::path folder() const = 0;

    void fill() const
    {
        const int fd = open((folder() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0)
        {
        }
        close(fd);
    }

    bool m_mounted = false;
};

// The configuration folder, too full for client.keys.
class EnrolldFullConfigFolder : public EnrolldSmallFolder
{
protected:
    fs::path folder() const override { return config(); }

    // An agent, and a change of it that is refused while the folder is full:
    // the agent stays in client.keys and in the database, also once the
    // folder has room again and after a restart.
    void expectARefusedChangeKeepsTheAgent(const std::string& name, const std::function<void(const Answer&)>& refused)
    {
        const Answer agent = add(name);
        ASSERT_EQ(agent.error, 0);
        const std::string stored = name + " " + agent.key + " " + agent.secret;
        ASSERT_TRUE(databaseComesToHold(agent.id, stored));
        const std::string line = agent.id + " " + name + " any " + agent.key;
        fill();
        refused(agent);
        const auto unchanged = [&] {
            // A change carried out after all would reach the database within this time.
            EXPECT_FALSE(holdsWithin(std::chrono::seconds(2), [&] { return databaseRecord(agent.id) != stored; }))
                << databaseRecord(agent.id);
            EXPECT_EQ(keysLine(agent.id), line);
        };
        unchanged();
        fs::remove(config() / "filler");
        // The next change writes client.keys from the table.
        ASSERT_EQ(add("another").error, 0);
        EXPECT_EQ(keysLine(agent.id), line);
        EXPECT_EQ(databaseRecord(agent.id), stored);
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
        unchanged();
        EXPECT_EQ(ask(R"({"function":"get","arguments":{"id":")" + agent.id + R"("}})").key, agent.key);
    }
};

// A removal that client.keys cannot hold is refused and changes nothing: the
// agent stays in the table, in client.keys and in the database, also once the
// folder has room again and after a restart.
TEST_F(EnrolldFullConfigFolder, ARemovalClientKeysCannotHoldChangesNothing)
{
    expectARefusedChangeKeepsTheAgent("stays", [&](const Answer& agent) {
        EXPECT_EQ(ask(R"({"function":"remove","arguments":{"id":")" + agent.id + R"("}})").error, 9001);
    });
}

// queue/enrolld, where the answers a requester may ask for again are kept, too
// full for one more answer.
class EnrolldFullAnswersFolder : public EnrolldSmallFolder
{
protected:
    fs::path folder() const override { return *m_home / "queue/enrolld"; }

    // Not a byte more fits: the answers file ends on a page boundary (padded
    // with a blank line, which is no answer) and a filler takes the rest, once
    // the start has dropped its mark of the empty client.keys (a page freed).
    void fillUp() const
    {
        ASSERT_TRUE(DaemonHome::waitUntil([&] { return !fs::exists(folder() / "keys-file-lost"); }));
        const fs::path answers = folder() / "answered-enrollments";
        const auto size = fs::exists(answers) ? fs::file_size(answers) : 0;
        if (size % 4096 != 0)
        {
            std::ofstream(answers, std::ios::app) << std::string(4096 - size % 4096 - 1, ' ') << '\n';
        }
        fill();
    }

    bool listsName(const std::string& name) const
    {
        std::ifstream in(config() / "client.keys");
        return std::string(std::istreambuf_iterator<char>(in), {}).find(" " + name + " ") != std::string::npos;
    }
};

// An enrollment whose answer cannot be kept for its requester's retry is
// refused, to be asked again, and registers nothing; asked again once there is
// room, it is answered, and that answer is given again after a SIGKILL.
TEST_F(EnrolldFullAnswersFolder, AnEnrollmentWhoseAnswerCannotBeKeptIsRefusedAndRegistersNothing)
{
    for (const bool legacy : {true, false})
    {
        const std::string name = legacy ? "unjournaled" : "journaled";
        SCOPED_TRACE(name);
        const std::string request = R"({"function":"add","arguments":{"name":")" + name +
                                    R"(","ip":"any","source":"192.0.2.7")" + (legacy ? R"(,"legacy":true)" : "") +
                                    "}}";
        ASSERT_NO_FATAL_FAILURE(fillUp());
        EXPECT_EQ(ask(request).error, 9031);
        EXPECT_FALSE(holdsWithin(std::chrono::seconds(1), [&] { return listsName(name); }));
        fs::remove(folder() / "filler");
        const Answer enrolled = ask(request);
        ASSERT_EQ(enrolled.error, 0);
        EXPECT_TRUE(listsName(name));
        // Registered, so that the restart is asked of an agent the database knows.
        EXPECT_TRUE(DaemonHome::waitUntil(
            [&] { return databaseRecord(enrolled.id).rfind(name + " " + enrolled.key, 0) == 0; }));
        m_home->stop(SIGKILL);
        ASSERT_NO_FATAL_FAILURE(startEnrolld());
        const Answer again = ask(request);
        EXPECT_EQ(again.error, 0);
        EXPECT_EQ(again.id, enrolled.id);
        EXPECT_EQ(again.key, enrolled.key);
    }
}

// With the legacy enrollment port open, on certificates made here.
template <class Base>
class WithLegacyPort : public Base
{
protected:
    void prepareConfig() override
    {
        Base::prepareConfig();
        ASSERT_TRUE(systemtest::makeCertificates(this->config() / "certs"));
        m_port = systemtest::freePort();
    }

    std::string authSection() const override
    {
        return "<auth><port>" + std::to_string(m_port) +
               "</port><use_password>no</use_password><legacy_enrollment>yes</legacy_enrollment>" + force() +
               "</auth>";
    }

    virtual std::string force() const { return ""; }

    int m_port = 0;
};

using EnrolldRegistryLegacyPort = WithLegacyPort<systemtest::EnrolldWithDatabase>;

// A never-connected agent is replaced at once by a newcomer of its name.
constexpr const char* kReplaceNeverConnected =
    "<force><enabled>yes</enabled><key_mismatch>no</key_mismatch><disconnected_time enabled=\"yes\">1h"
    "</disconnected_time><after_registration_time>0</after_registration_time></force>";

class EnrolldFullConfigFolderLegacyPort : public WithLegacyPort<EnrolldFullConfigFolder>
{
protected:
    std::string force() const override { return kReplaceNeverConnected; }
};

using EnrolldFullAnswersFolderLegacyPort = WithLegacyPort<EnrolldFullAnswersFolder>;

// On the legacy port too, an enrollment whose answer cannot be kept is refused,
// and its agent leaves client.keys again; with room, the name is free for it.
TEST_F(EnrolldFullAnswersFolderLegacyPort, AnEnrollmentWhoseAnswerCannotBeKeptIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(fillUp());
    EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'unkept'\n"),
              "ERROR: Internal manager error adding agent: unkept. Unable to add agent");
    EXPECT_TRUE(holdsWithin(std::chrono::seconds(5), [&] { return !listsName("unkept"); }));
    fs::remove(folder() / "filler");
    EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'unkept'\n").rfind("TOVEK K:'", 0), 0u);
}

class EnrolldRegistryLegacyPortReplacing : public EnrolldRegistryLegacyPort
{
protected:
    std::string force() const override { return kReplaceNeverConnected; }
};

// A legacy enrollment that replaces an agent and that client.keys cannot hold
// is refused and changes nothing: the agent it was to replace stays in the
// table, in client.keys and in the database, also once the folder has room
// again and after a restart; the newcomer is nowhere.
TEST_F(EnrolldFullConfigFolderLegacyPort, AReplacingEnrollmentClientKeysCannotHoldChangesNothing)
{
    std::string holder;
    expectARefusedChangeKeepsTheAgent("taken", [&](const Answer& agent) {
        holder = agent.id;
        EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'taken'\n"),
                  "ERROR: Internal manager error adding agent: taken. Unable to add agent");
    });
    std::ifstream in(config() / "client.keys");
    const std::string keys(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(keys.find(" taken "), keys.rfind(" taken ")) << keys;
    // The id the newcomer was given.
    char newcomer[16];
    snprintf(newcomer, sizeof(newcomer), "%03d", std::stoi(holder) + 1);
    EXPECT_EQ(databaseRecord(newcomer), "");
}

// A legacy enrollment that replaces an agent and whose host shuts its side before the reply
// goes out is withdrawn and changes nothing: the agent it was to replace stays in client.keys
// and in the database, its re-enrollment secret with it, also after a restart; the newcomer is
// nowhere.
TEST_F(EnrolldRegistryLegacyPortReplacing, AReplacementWhoseReplyCannotBeWrittenKeepsTheEarlierAgent)
{
    const Answer agent = add("taken");
    ASSERT_EQ(agent.error, 0);
    const std::string stored = "taken " + agent.key + " " + agent.secret;
    ASSERT_TRUE(databaseComesToHold(agent.id, stored));
    const std::string line = keysLine(agent.id);
    {
        systemtest::TlsClient gone;
        ASSERT_TRUE(systemtest::connectTls(gone, m_port));
        ASSERT_GT(SSL_write(gone.ssl, "TOVEK A:'taken'\n", 16), 0);
        ASSERT_EQ(shutdown(gone.sock, SHUT_WR), 0);
        ASSERT_TRUE(m_home->waitForErrors("Agent key not saved for taken")) << m_home->errors();
    }
    char newcomer[16];
    snprintf(newcomer, sizeof(newcomer), "%03d", std::stoi(agent.id) + 1);
    const auto unchanged = [&] {
        EXPECT_TRUE(DaemonHome::waitUntil([&] { return keysLine(agent.id) == line; })) << keysLine(agent.id);
        // A removal carried out after all would reach the database within this time.
        EXPECT_FALSE(holdsWithin(std::chrono::seconds(2), [&] { return databaseRecord(agent.id) != stored; }))
            << databaseRecord(agent.id);
        EXPECT_EQ(keysLine(newcomer), "");
        EXPECT_EQ(databaseRecord(newcomer), "");
    };
    unchanged();
    m_home->stop(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(startEnrolld());
    unchanged();
    const Answer rotated =
        ask(rotation(agent.id, "taken", reenroll_test::bearer(agent.id, agent.secret, time(nullptr))));
    EXPECT_EQ(rotated.error, 0);
}

// Removals answered while the database is away for 2 s and for 5 s reach it
// once it is back, without a restart of enrolld; an enrollment made during the
// outage is answered without the database and reaches it too.
TEST_F(EnrolldRegistry, ARemovalTheDatabaseMissedIsRetriedUntilItHolds)
{
    for (const int away : {2, 5})
    {
        SCOPED_TRACE(std::to_string(away) + " s away");
        const std::string name = "away-" + std::to_string(away);
        const Answer agent = add(name);
        ASSERT_EQ(agent.error, 0);
        ASSERT_TRUE(databaseComesToHold(agent.id, name + " " + agent.key + " " + agent.secret));
        stopDatabase();
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(R"({"function":"remove","arguments":{"id":")" + agent.id + R"("}})").error, 0);
        EXPECT_EQ(keysLine(agent.id), "");
        const Answer during = add(name + "-during");
        ASSERT_EQ(during.error, 0);
        // The outage is the fault itself; both were answered without the database.
        std::this_thread::sleep_until(stopped + std::chrono::seconds(away));
        ASSERT_NO_FATAL_FAILURE(startDatabase());
        EXPECT_TRUE(holdsWithin(std::chrono::seconds(90), [&] { return databaseRecord(agent.id).empty(); }))
            << databaseRecord(agent.id);
        EXPECT_TRUE(databaseComesToHold(during.id, name + "-during " + during.key + " " + during.secret));
    }
}

// A rotation whose answer never reaches its requester is asked again with the
// same request, which gets the credentials it was given; another request made
// with the old secret is refused, so the old secret served one rotation.
TEST_F(EnrolldRegistry, ARotationWhoseAnswerIsLostIsAnsweredAgainToTheSameRequest)
{
    const Answer agent = add("rotating");
    ASSERT_EQ(agent.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "rotating " + agent.key + " " + agent.secret));
    const time_t now = time(nullptr);
    const std::string request = rotation(agent.id, "rotating", reenroll_test::bearer(agent.id, agent.secret, now));
    const std::string before = keysLine(agent.id);
    ASSERT_TRUE(sendUnanswered(*m_home / "queue/sockets/auth.sock", request,
                               [&] { return keysLine(agent.id) != before; }));
    const Answer again = ask(request);
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(again.id, agent.id);
    EXPECT_NE(again.key, agent.key);
    EXPECT_EQ(keysLine(agent.id), agent.id + " rotating any " + again.key);
    EXPECT_TRUE(databaseComesToHold(agent.id, "rotating " + again.key + " " + again.secret));
    EXPECT_EQ(ask(request).key, again.key);
    Answer other;
    DaemonHome::waitUntil([&] {
        other = ask(rotation(agent.id, "rotating", reenroll_test::bearer(agent.id, agent.secret, now - 1)));
        return other.error != 9030;
    });
    EXPECT_EQ(other.error, 9027);
    // A refused credential does not wait for the rotation's commit; the agent's next rotation
    // does, asked again while it is in progress.
    Answer next;
    DaemonHome::waitUntil([&] {
        next = ask(rotation(agent.id, "rotating", reenroll_test::bearer(agent.id, again.secret, now)));
        return next.error != 9030;
    });
    EXPECT_EQ(next.error, 0);
    EXPECT_TRUE(databaseComesToHold(agent.id, "rotating " + next.key + " " + next.secret));
}

// A rotation asked while the database is down is told at once to try again, never that the
// agent is unknown; once the database is back the same agent rotates.
TEST_F(EnrolldRegistry, ARotationWhileTheDatabaseIsDownIsToldToTryAgain)
{
    const Answer agent = add("patient");
    ASSERT_EQ(agent.error, 0);
    ASSERT_TRUE(databaseComesToHold(agent.id, "patient " + agent.key + " " + agent.secret));
    stopDatabase();
    const std::string request =
        rotation(agent.id, "patient", reenroll_test::bearer(agent.id, agent.secret, time(nullptr)));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(request).error, 9030);
    // Well before the 15 s of reconnect pauses.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(keysLine(agent.id), agent.id + " patient any " + agent.key);
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    const Answer rotated = ask(request);
    EXPECT_EQ(rotated.error, 0);
    EXPECT_TRUE(databaseComesToHold(agent.id, "patient " + rotated.key + " " + rotated.secret));
}

// An enrollment whose answer never reaches its requester is asked again: the
// same requester gets the agent it created while that agent has never
// connected; another source, or the same one after the agent connected, is
// refused "Duplicate name". One agent of that name stays, in both places.
TEST_F(EnrolldRegistry, AnEnrollmentWhoseAnswerIsLostIsAnsweredAgainToItsRequester)
{
    const auto enrollment = [](const std::string& source) {
        return R"({"function":"add","arguments":{"name":"lost","ip":"any","groups":"default")" +
               (source.empty() ? std::string() : R"(,"source":")" + source + R"(")") + "}}";
    };
    const std::string request = enrollment("192.0.2.7");
    std::string id;
    ASSERT_TRUE(sendUnanswered(*m_home / "queue/sockets/auth.sock", request, [&] {
        id = idOf(config() / "client.keys", "lost");
        return !id.empty();
    }));
    // The requester asks again after its wait, by when the database knows the agent as never connected.
    ASSERT_TRUE(DaemonHome::waitUntil([&] { return !databaseRecord(id).empty(); }));
    const Answer again = ask(request);
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(keysLine(again.id), again.id + " lost any " + again.key);
    EXPECT_TRUE(databaseComesToHold(again.id, "lost " + again.key + " " + again.secret));
    const Answer twice = ask(request);
    EXPECT_EQ(twice.id, again.id);
    EXPECT_EQ(twice.key, again.key);
    EXPECT_EQ(twice.secret, again.secret);
    for (const std::string& other : {enrollment("192.0.2.8"), enrollment(""),
                                     std::string(R"({"function":"add","arguments":{"name":"lost","ip":"any",)"
                                                 R"("source":"192.0.2.7"}})")})
    {
        EXPECT_EQ(ask(other).error, 9008) << other;
    }
    ASSERT_EQ(askDatabase("global update-keepalive {\"id\":" + std::to_string(std::stoi(again.id)) +
                          ",\"connection_status\":\"active\",\"sync_status\":\"synced\"}"),
              "ok");
    EXPECT_EQ(ask(request).error, 9008);
    std::ifstream in(config() / "client.keys");
    const std::string keys(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(keys.find(" lost "), keys.rfind(" lost ")) << keys;
}

// A legacy enrollment whose answer the daemon sent but its requester never
// read is asked again: the same host gets the agent it created while that
// agent has never connected; another host is refused the name.
TEST_F(EnrolldRegistryLegacyPort, AnEnrollmentWhoseAnswerIsLostIsAnsweredAgainToItsHost)
{
    {
        systemtest::TlsClient lost;
        ASSERT_TRUE(systemtest::connectTls(lost, m_port));
        ASSERT_GT(SSL_write(lost.ssl, "TOVEK A:'lost'\n", 15), 0);
        // The daemon closes once the whole answer is out; it is left unread.
        pollfd closed {lost.sock, POLLRDHUP, 0};
        ASSERT_EQ(poll(&closed, 1, 30000), 1);
    }
    std::string id;
    ASSERT_TRUE(DaemonHome::waitUntil([&] {
        id = idOf(config() / "client.keys", "lost");
        return !id.empty();
    }));
    ASSERT_TRUE(DaemonHome::waitUntil([&] { return !databaseRecord(id).empty(); }));
    const std::string line = keysLine(id);
    const std::string again = systemtest::enrollOverTls(m_port, "TOVEK A:'lost'\n");
    EXPECT_EQ(again, "TOVEK K:'" + line + "'");
    EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'lost'\n"), again);
    systemtest::TlsClient other;
    ASSERT_TRUE(systemtest::connectTls(other, m_port, TLS1_3_VERSION, "", "127.0.0.2"));
    ASSERT_GT(SSL_write(other.ssl, "TOVEK A:'lost'\n", 15), 0);
    char reply[512] = "";
    const int got = SSL_read(other.ssl, reply, sizeof(reply) - 1);
    EXPECT_EQ(std::string(reply, got > 0 ? static_cast<size_t>(got) : 0),
              "ERROR: Duplicate agent name: lost. Unable to add agent");
    EXPECT_EQ(keysLine(id), line);
    std::ifstream in(config() / "client.keys");
    const std::string keys(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(keys.find(" lost "), keys.rfind(" lost ")) << keys;
}

// The same legacy enrollment asked again while the database is away is told of
// an error, to be asked again, not that its name is taken; once the database is
// back it gets its agent.
TEST_F(EnrolldRegistryLegacyPort, AnEnrollmentAskedAgainWhileTheDatabaseIsAwayIsNotRefusedItsName)
{
    const std::string first = systemtest::enrollOverTls(m_port, "TOVEK A:'again'\n");
    ASSERT_EQ(first.rfind("TOVEK K:'", 0), 0u) << first;
    const std::string id = idOf(config() / "client.keys", "again");
    ASSERT_TRUE(DaemonHome::waitUntil([&] { return !databaseRecord(id).empty(); }));
    stopDatabase();
    EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'again'\n"),
              "ERROR: Internal manager error adding agent: again. Unable to add agent");
    ASSERT_NO_FATAL_FAILURE(startDatabase());
    EXPECT_EQ(systemtest::enrollOverTls(m_port, "TOVEK A:'again'\n"), first);
}

// The force times of an add are whole seconds in range: others are refused
// with the protocol's error and add nothing.
TEST_F(EnrolldRegistry, ForceTimesThatAreNotWholeSecondsInRangeAreRefused)
{
    const auto withForce = [](const std::string& name, const std::string& value) {
        return R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any","force":{"enabled":true,)"
               R"("key_mismatch":true,"disconnected_time":{"enabled":true,"value":)" +
               value + R"(},"after_registration_time":)" + value + "}}}";
    };
    int n = 0;
    for (const char* value : {"-5", "1e300", "1.5", "\"-5\"", "\"\"", "9223372036854775808"})
    {
        EXPECT_EQ(ask(withForce("refused-" + std::to_string(n++), value)).error, 9002) << value;
    }
    EXPECT_EQ(ask(withForce("taken", "3600")).error, 0);
    EXPECT_EQ(ask(withForce("taken-text", "\"3600\"")).error, 0);
    std::ifstream in(config() / "client.keys");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).find("refused-"), std::string::npos);
}
} // namespace
