// The module library as the daemon loads it: its six functions called in a
// child process whose /etc/kelto-manager is a temporary directory (a private
// mount namespace), working in a temporary home. This process plays the
// agents (TLS clients signing their own tokens) and the peers on the home's
// sockets: ingest, inventory sync, database, job registry, enrollment daemon
// and vulnerability scanner.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fakeEnrolld.hpp>
#include <portald/testsupport/agentToken.hpp>
#include <cert_factory/certificateFactory.hpp>
#include <portald/testsupport/eventBatch.hpp>
#include <portald/testsupport/fakeKeltoDb.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/scriptedUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <portald/testsupport/unixHttpGet.hpp>
#include <portald/testsupport/userNamespace.hpp>
#include <portald/module/portald_module.h>
#include <testkit/privateMounts.hpp>
#include <tlsClient.hpp>

using namespace portald;
namespace fs = std::filesystem;

namespace
{
// Runs the module in a forked child and tests it from outside. The fixture writes the
// configuration, forks the child early, and talks to it over two pipes: the record and one-letter
// commands go in, short status texts come out. A test first adjusts m_record and opens its fake
// peers, then starts the module, exchanges requests over TLS or the admin socket, and checks both
// the answers and what the peers received. It ends with stopModule, whose result is the number of
// threads left in the child, so 1 means that the module joined its own.
constexpr std::int64_t kYear = 365 * 86400;
// The two agents have different keys, so a token signed with the wrong one can be told from a good
// one.
const std::string kKey001(32, '\x42');
const std::string kKey002(32, '\x17');

// Whole seconds since the epoch, used for the times in tokens and for expiry dates.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns an empty string when the file cannot be opened, so a log that does not exist yet reads
// as empty.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Cuts the text to the field's size and terminates it.
void copyText(char* target, std::size_t size, const std::string& text)
{
    std::snprintf(target, size, "%s", text.c_str());
}

// Given to the module as its log callback. The child has pointed standard error at module.log by
// then, and the flush lets the parent read a line while the child still runs.
void logToStandardError(int level, const char* tag, const char*, int, const char*, const char* format, va_list args)
{
    std::fprintf(stderr, "%d %s: ", level, tag != nullptr ? tag : "");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Polls for up to ten seconds.
bool waitUntil(const std::function<bool()>& condition)
{
    // A thousand rounds with 10 ms between them make the ten seconds. The condition is called many
    // times, so it must be free of side effects.
    for (int i = 0; i < 1000 && !condition(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the last sleep, so a condition that came true during it still counts.
    return condition();
}

// Linux lists one entry per thread in this directory, the calling thread included, so a process
// with no other thread gives 1.
std::size_t threadsOfThisProcess()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
    {
        ++count;
    }
    return count;
}

// Owns the configuration, the home directory, the child and the parent's ends of both pipes. The
// order of calls is fixed: SetUp forks, startModule sends the record, restartModule may follow,
// and stopModule ends the child. After that no command can be sent.
class ModuleHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These belong to the directory that stands for /etc/kelto-manager in the child; the next
        // list belongs to the working directory.
        for (const char* dir : {"certs", "shared/default"})
        {
            fs::create_directories(m_config.path() / dir);
        }
        for (const char* dir : {"queue/sockets", "var/upgrade", "var/multigroups"})
        {
            fs::create_directories(m_home.path() / dir);
        }
        // Only the fixed paths name the TLS files: the record leaves them empty.
        testsupport::writeFile(m_config / "certs/root-ca.pem", m_root.pem());
        testsupport::writeFile(m_config / "certs/portald.pem", m_server.pem());
        testsupport::writeFile(m_config / "certs/portald-key.pem", m_server.keyPem());
        // One agent per line, as id, name, address and key in hexadecimal. The keystore metric
        // checked later counts these two.
        testsupport::writeFile(m_config / "client.keys", "001 web-01 any " + testsupport::hexKey(kKey001) + "\n002 db-01 any "
                                                              + testsupport::hexKey(kKey002) + "\n");
        m_record.https_port = http::test::freePort();
        copyText(m_record.bind_addr, sizeof(m_record.bind_addr), "127.0.0.1");
        copyText(m_record.cluster_name, sizeof(m_record.cluster_name), "test-cluster");
        copyText(m_record.manager_version, sizeof(m_record.manager_version), "v5.0.0");
        m_record.http_io_threads = 2;
        m_record.http_worker_threads = 4;
        m_record.http_content_encoding_enabled = true;
        m_record.https_enrollment_enabled = true;
        // One request a second for /cacerts lets a test reach that gate with a few calls, while
        // 100 for enrollment keeps the enrollment tests away from theirs unless they lower it.
        m_record.rate_limits_set = 1;
        m_record.cacerts_rate_limit = 1;
        m_record.enroll_rate_limit = 100;
        // Comes last, when the directories and files already exist and the child can inherit their
        // paths.
        forkLauncher();
    }

    void TearDown() override
    {
        // stopModule sets m_child to -1, so this serves tests that left early. The guard matters:
        // kill with -1 would signal every process this user may signal.
        if (m_child > 0)
        {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }

    // The child is forked here, while the test process has no thread of its
    // own yet: a fork beside running threads can inherit a lock one of them
    // holds (the sanitizer allocator's, OpenSSL's) and hang the child. It
    // waits for the record that startModule sends, then loads it and starts.
    void forkLauncher()
    {
        // ready carries status texts from the child to the parent, commands carries the record and
        // the letters the other way.
        int ready[2];
        int commands[2];
        // Leaves m_child at -1, which startModule reports as a failed start.
        if (::pipe(ready) != 0 || ::pipe(commands) != 0)
        {
            return;
        }
        // Made before the fork, as testkit::spawn makes a child's.
        const testkit::PreparedMounts mounts({m_config.path(), {}, m_home.path() / "scratch"});
        // If fork fails, it returns -1 and the code goes on as the parent; startModule then
        // refuses to write.
        m_child = ::fork();
        if (m_child == 0)
        {
            ::close(ready[0]);
            ::close(commands[1]);
            // The child overwrites its inherited copy of the record, so changes a test makes after
            // the fork still arrive. Raw bytes will do because both sides are the same program.
            auto* record = reinterpret_cast<char*>(&m_record);
            for (std::size_t got = 0; got < sizeof(m_record);)
            {
                // A pipe may deliver the record in pieces, hence the loop. The child closed its
                // own copy of the writing end, so the parent's closing or death shows here as 0
                // and not as an endless wait.
                const auto n = ::read(commands[0], record + got, sizeof(m_record) - got);
                if (n <= 0)
                {
                    ::_exit(0); // the test never started the module
                }
                got += static_cast<std::size_t>(n);
            }
            // The user namespace comes first, because an ordinary user gains the right to mount
            // only as root of such a namespace.
            auto error = testsupport::becomeRootOfOwnUserNamespace();
            // Mounting is tried only if that worked. enter returns the name of the step that
            // failed, or null, and errno is read at once, before another call can change it.
            if (const char* step = error.empty() ? mounts.enter() : nullptr; step != nullptr)
            {
                error = std::string(step) + ": " + std::strerror(errno);
            }
            if (!error.empty())
            {
                // The letter M marks a machine that cannot run the test, which the parent turns
                // into a skip and not a failure.
                error = "M" + error;
                (void)!::write(ready[1], error.data(), error.size());
                ::_exit(0);
            }
            // From here relative paths such as queue/sockets and module.log lie in the temporary
            // home.
            fs::current_path(m_home.path());
            // Redirected before the first call into the module, so the lines of its start are in
            // the file too.
            std::freopen("module.log", "w", stderr);
            char reason[512] = "";
            // Failed calls are counted, but the start is still tried, so that the log has
            // something to show. The parent then gets F followed by the validation's reason.
            int failed = portald_module_init_tls_library() == 0 ? 0 : 1;
            failed += portald_module_validate_tls(&m_record, reason, sizeof(reason)) == 0 ? 0 : 1;
            portald_module_start(logToStandardError, &m_record);
            const std::string started = failed == 0 ? "R" : std::string("F") + reason;
            (void)!::write(ready[1], started.data(), started.size());
            // 'r' stops and starts again; anything else stops for good.
            char command = 0;
            // The end of the pipe also leaves the loop, so a parent that goes away does not leave
            // a running module behind.
            while (::read(commands[0], &command, 1) == 1 && command == 'r')
            {
                portald_module_stop();
                portald_module_start(logToStandardError, &m_record);
                (void)!::write(ready[1], "R", 1);
            }
            // Must return before the threads are counted, since the count is the proof that they
            // were joined.
            portald_module_stop();
            // Every thread of the module was joined: only this one is left.
            const std::string threads = std::to_string(threadsOfThisProcess());
            (void)!::write(ready[1], threads.data(), threads.size());
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(commands[0]);
        // The parent keeps one end of each pipe; the other ends were closed just above, so a dead
        // child shows as the end of m_ready.
        m_ready = ready[0];
        m_commands = commands[1];
    }

    // The launcher loads the record and starts; false with the reason when the
    // machine allows no private mount namespace (the test then skips).
    bool startModule(std::string& unavailable)
    {
        // Changes to m_record have an effect only up to this write; the child keeps that copy for
        // a restart as well.
        if (m_child <= 0
            || ::write(m_commands, &m_record, sizeof(m_record)) != static_cast<ssize_t>(sizeof(m_record)))
        {
            return false;
        }
        // An empty text means that the child died or stayed silent for 30 seconds. It then fails
        // the comparison with R below, and the log is printed.
        const std::string first = readFromChild(std::chrono::seconds(30));
        if (first.rfind("M", 0) == 0)
        {
            unavailable = first.substr(1);
            return false;
        }
        EXPECT_EQ(first, "R") << slurp(m_home.path() / "module.log");
        return first == "R";
    }

    // Stops and starts the module again in the same process.
    bool restartModule() const
    {
        (void)!::write(m_commands, "r", 1);
        // R is sent once the second start has returned, so a stop that hangs shows as an empty
        // answer after 20 seconds.
        return readFromChild(std::chrono::seconds(20)) == "R";
    }

    // One exchange on the module's administration socket in the home.
    std::string admin(const std::string& path) const
    {
        // The parent does not work in the temporary home, so it needs the full path.
        return testsupport::unixHttpGet((m_home.path() / "queue/sockets/remote-admin-http.sock").string(), path);
    }

    // Entries sharing a name fall into one Metric: the value and unit are those of the last one,
    // and occurrences shows the repetition.
    struct Metric
    {
        double value {0};
        std::string unit;
        int occurrences {0};
    };
    // The admin socket's metrics dump, by name.
    std::map<std::string, Metric> metricsByName() const
    {
        const std::string answer = admin("/metrics");
        // The body starts four characters after the position found, past the blank line. With no
        // blank line an empty text is parsed, and the false argument turns the parse error into a
        // discarded document, reported below with the whole answer.
        const auto body = answer.find("\r\n\r\n");
        const auto document = nlohmann::json::parse(body == std::string::npos ? "" : answer.substr(body + 4), nullptr, false);
        std::map<std::string, Metric> out;
        if (document.is_discarded() || !document.contains("metrics"))
        {
            ADD_FAILURE() << answer;
            return out;
        }
        for (const auto& metric : document["metrics"])
        {
            auto& entry = out[metric.value("name", "")];
            entry.value = metric.value("value", 0.0);
            entry.unit = metric.value("unit", "");
            ++entry.occurrences;
        }
        return out;
    }

    // Stops the module: the threads left in the child once the stop returned.
    int stopModule()
    {
        (void)!::write(m_commands, "s", 1);
        // Read before waiting for the child, because the text is written just before it exits.
        const std::string threads = readFromChild(std::chrono::seconds(20));
        ::waitpid(m_child, nullptr, 0);
        // Keeps TearDown from signalling a process id that the system may have given to another
        // process.
        m_child = -1;
        ::close(m_ready);
        ::close(m_commands);
        // Silence becomes -1, which no comparison with 1 accepts.
        return threads.empty() ? -1 : std::stoi(threads);
    }

    // Takes one message with one read. This works because the child writes each message in a
    // single call and then waits for the next command or exits, so two do not run together in
    // normal use.
    std::string readFromChild(std::chrono::seconds limit) const
    {
        struct pollfd wait {m_ready, POLLIN, 0};
        // poll counts in milliseconds, so 30 seconds become 30000. A closed pipe also wakes it,
        // and the read then gives 0 bytes and an empty text.
        if (::poll(&wait, 1, static_cast<int>(limit.count() * 1000)) <= 0)
        {
            return {};
        }
        char buffer[1024];
        const auto got = ::read(m_ready, buffer, sizeof(buffer));
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string {};
    }

    std::string log() const { return slurp(m_home.path() / "module.log"); }

    // Signs a new token with the current time at each call. The header ends with its own line
    // break, so it can be joined to others.
    static std::string bearer(const std::string& agentId, const std::string& key)
    {
        return "Authorization: Bearer " + testsupport::agentRequestToken(agentId, key, now()) + "\r\n";
    }

    // One request on its own TLS connection. Extra headers are appended as they stand, so each
    // must end with a line break.
    http::test::ParsedResponse exchange(const std::string& method,
                                        const std::string& target,
                                        const std::string& body = {},
                                        const std::string& headers = {}) const
    {
        http::test::TlsClient client("127.0.0.1", static_cast<uint16_t>(m_record.https_port));
        EXPECT_TRUE(client.handshakeOk());
        client.write(client.request(method, target, body, "Connection: close\r\n" + headers));
        return client.readResponse();
    }

    // An authenticated POST of the agent.
    http::test::ParsedResponse post(const std::string& agentId,
                                    const std::string& target,
                                    const std::string& body,
                                    const std::string& headers = {}) const
    {
        // An id other than 002 is signed with agent 001's key.
        const std::string& key = agentId == "002" ? kKey002 : kKey001;
        return exchange("POST", target, body, "protocol-version: 1\r\n" + bearer(agentId, key) + headers);
    }

    // Full path of a socket the module will look for in its home, for the fake peers to listen on.
    std::string socket(const char* name) const { return (m_home.path() / "queue/sockets" / name).string(); }

    testsupport::TemporaryDirectory m_config {"kelto-module-host-etc"};
    testsupport::TemporaryDirectory m_home {"kelto-module-host-home"};
    // Must stay above m_server, whose initialiser signs with it.
    testsupport::Certificate m_root {testsupport::makeCertificate({.commonName = "root", .ca = true, .notAfterOffset = kYear})};
    testsupport::Certificate m_server {testsupport::makeCertificate(
        {.commonName = "manager",
         .notAfterOffset = kYear,
         .sans = std::vector {testsupport::SubjectAltName::ip("127.0.0.1")},
         .extendedKeyUsage = {"serverAuth"}},
        &m_root)};
    portald_module_config_t m_record {};
    pid_t m_child {-1};
    int m_ready {-1};
    int m_commands {-1};
};

// A macro, because GTEST_SKIP and FAIL return from the function they stand in: inside a helper
// they would end the helper and let the test go on. An empty reason means a real failure, a filled
// one a machine without the needed namespaces.
#define START_MODULE_OR_SKIP()                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        std::string unavailable;                                                                                       \
        if (!startModule(unavailable))                                                                                 \
        {                                                                                                              \
            if (!unavailable.empty())                                                                                  \
            {                                                                                                          \
                GTEST_SKIP() << "no private mount namespace for /etc/kelto-manager here: " << unavailable;             \
            }                                                                                                          \
            FAIL() << "the module did not start: " << log();                                                           \
        }                                                                                                              \
    } while (false)
} // namespace

// Checks the two routes that need no credential, then the rate limit that SetUp gave to /cacerts.
TEST_F(ModuleHost, PublicRoutesAndTheCaRateGate)
{
    START_MODULE_OR_SKIP();
    const auto live = exchange("GET", "/");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, R"({"status":"ok","module":"portald"})");
    const auto cacerts = exchange("GET", "/cacerts");
    EXPECT_EQ(cacerts.status, 200) << cacerts.head;
    EXPECT_NE(cacerts.head.find("Kelto-CA-Generation: "), std::string::npos) << cacerts.head;
    EXPECT_EQ(cacerts.body, m_root.pem());
    // One per second with a burst of two: quick requests meet the gate.
    http::test::ParsedResponse limited;
    // The request above took the first of the two, so i = 0 takes the second and i = 1 should be
    // refused. The further tries allow for a slow machine, on which a new request is granted
    // meanwhile.
    for (int i = 0; i < 4 && limited.status != 429; ++i)
    {
        limited = exchange("GET", "/cacerts");
    }
    EXPECT_EQ(limited.status, 429) << limited.head;
    EXPECT_NE(limited.head.find("Retry-After: "), std::string::npos) << limited.head;
    EXPECT_EQ(stopModule(), 1);
}

// Follows batches from the agent's request to the ingest socket, and counts what arrives there to
// show that refused ones stop inside the module.
TEST_F(ModuleHost, EventBatchesReachTheIngestAsTheAgentSentThem)
{
    // The fake captures this variable by reference, so assigning to it changes the next answers
    // without replacing the peer.
    int ingestStatus = 200;
    testsupport::FakeUdsPeer ingest(socket("engine-ingest-http.sock"), kelto::uds_http::Method::POST,
                                    "/events/enriched",
                                    [&](const auto&) { return testsupport::FakeUdsAnswer {ingestStatus, "{}"}; });
    START_MODULE_OR_SKIP();

    const std::string batch = testsupport::eventBatch("001", 20);
    const auto compressed = post("001", "/stateless", testsupport::zstdCompressed(batch), "Content-Encoding: zstd\r\n");
    EXPECT_EQ(compressed.status, 202) << compressed.head << compressed.body;
    const auto plain = post("001", "/stateless", testsupport::eventBatch("001", 1));
    EXPECT_EQ(plain.status, 202) << plain.head << plain.body;
    auto received = ingest.requests();
    ASSERT_EQ(received.size(), 2u);
    // The agent sent this batch compressed; the ingest receives the plain bytes.
    EXPECT_EQ(received[0].body, batch);
    EXPECT_EQ(received[0].headers["content-type"], "application/x-ndjson");
    EXPECT_EQ(received[1].body, testsupport::eventBatch("001", 1));

    // A batch naming another agent never leaves the module.
    const auto other = post("001", "/stateless", testsupport::eventBatch("002", 1));
    // The token is agent 001's, but the events name 002.
    EXPECT_EQ(other.status, 400) << other.body;
    // Nor does one whose token the agent's key did not sign.
    const auto forged = exchange("POST", "/stateless", testsupport::eventBatch("001", 1), "protocol-version: 1\r\n" + bearer("001", kKey002));
    EXPECT_EQ(forged.status, 401) << forged.body;
    // Still the two accepted batches, so neither refusal reached the ingest.
    EXPECT_EQ(ingest.requests().size(), 2u);

    // The ingest's answers as the agent sees them.
    const struct
    {
        int ingest;
        int agent;
    } answers[] {{200, 202}, {204, 202}, {400, 400}, {413, 413}, {500, 503}, {503, 503}};
    // Both successes become 202, the refusals 400 and 413 pass through, and 500 turns into 503
    // like 503 itself.
    for (const auto& answer : answers)
    {
        ingestStatus = answer.ingest;
        EXPECT_EQ(post("001", "/stateless", testsupport::eventBatch("001", 1)).status, answer.agent) << answer.ingest;
    }
    EXPECT_EQ(stopModule(), 1);
}

// Takes one agent through a session, with a fake for each peer involved, and enrolls another. The
// peers and files are in place before the module starts.
TEST_F(ModuleHost, ControlDownloadScanAndEnrollment)
{
    testsupport::FakeKeltoDb kdb(socket("kdb.sock"));
    // The question for the agent's groups is answered with default, which later decides what it
    // may download. Other commands get a plain ok.
    kdb.setScript(
        [](const std::string& command)
        {
            return testsupport::FakeKdbReply {command.rfind("global select-agent-group", 0) == 0 ? R"(ok [{"group":"default"}])"
                                                                                                  : "ok"};
        });
    testsupport::FakeUdsPeer jobs(socket("task-http.sock"), kelto::uds_http::Method::POST, "/v1/tasks/pending",
                                  [](const auto&) { return testsupport::FakeUdsAnswer {200, R"({"tasks":[]})"}; });
    // The body {"offset":5} is 12 bytes long, as the header says. A two-digit offset would need
    // 13.
    const std::string scannerAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                                      "Connection: close\r\n\r\n{\"offset\":5}";
    testsupport::ScriptedUdsPeer scanner(socket("vd-http.sock"), {true, {scannerAnswer}, false});
    std::string enrolldAnswer = R"({"error":0,"data":{"id":"003","name":"new-01","ip":"any","key":"k3"}})";
    enrollmenttest::FakeEnrolld enrolld(socket("auth.sock"), [&](const std::string&)
                                        { return enrollmenttest::FakeEnrolld::Reply {enrolldAnswer}; });
    testsupport::writeFile(m_config / "shared/default/merged.mg", std::string(300000, 'm'));
    testsupport::writeFile(m_home / "var/upgrade/agent_5.0.1-1.kpk", std::string(200000, 'k'));
    // The link's target is served under its own name, so the 404 below is due to the link.
    fs::create_symlink(m_home / "var/upgrade/agent_5.0.1-1.kpk", m_home.path() / "var/upgrade/linked.kpk");
    START_MODULE_OR_SKIP();

    // The session opens on the control endpoint; the database learns the agent's version.
    const auto startup = post("001", "/control", R"({"type":"startup","version":"5.0.0"})");
    EXPECT_EQ(startup.status, 200) << startup.body;
    EXPECT_NE(startup.body.find(R"("groups":["default"])"), std::string::npos) << startup.body;
    EXPECT_NE(startup.body.find(R"("cluster":{"name":"test-cluster"})"), std::string::npos) << startup.body;
    // Waits for the commands, since the list could otherwise be read before they have arrived.
    ASSERT_TRUE(kdb.waitForCommands(2));
    bool versionWritten = false;
    // The agent reported 5.0.0, and the database is given v5.0.0.
    for (const auto& command : kdb.commands())
    {
        versionWritten = versionWritten || command.find(R"("version":"v5.0.0")") != std::string::npos;
    }
    EXPECT_TRUE(versionWritten);
    EXPECT_EQ(post("001", "/control", R"({"type":"notify"})").status, 200);
    // The capital letter makes it an unknown type: the comparison respects case.
    EXPECT_EQ(post("001", "/control", R"({"type":"Startup"})").body, R"({"error":"unknown_message_type"})");

    // Its group's file and an upgrade package come whole; another group and a link do not.
    const auto config = post("001", "/download", R"({"resource_type":"config","resource_id":"default"})");
    EXPECT_EQ(config.status, 200) << config.head;
    EXPECT_EQ(config.body, std::string(300000, 'm'));
    const auto package = post("001", "/download", R"({"resource_type":"kpk","resource_id":"agent_5.0.1-1.kpk"})");
    EXPECT_EQ(package.status, 200) << package.head;
    EXPECT_EQ(package.body.size(), 200000u);
    // The agent belongs to default, so web is forbidden to it whether or not such a group exists.
    EXPECT_EQ(post("001", "/download", R"({"resource_type":"config","resource_id":"web"})").status, 403);
    EXPECT_EQ(post("001", "/download", R"({"resource_type":"kpk","resource_id":"linked.kpk"})").status, 404);

    // A scan at the scanner's offset is queued with it; one at an old offset is not.
    const auto scan = post("001", "/scan/vd", R"({"type":"feed_update","feed_offset":5})");
    EXPECT_EQ(scan.status, 200) << scan.body;
    // The scanner may receive other requests besides the scan, so the loop looks for the scan and
    // does not rely on its position.
    bool scanPosted = false;
    for (const auto& request : scanner.requests())
    {
        scanPosted = scanPosted || (request.rfind("POST /vulnerability-detector/scan", 0) == 0
                                    && request.find(R"({"agent_id":"001"})") != std::string::npos);
    }
    EXPECT_TRUE(scanPosted);
    EXPECT_NE(post("001", "/scan/vd", R"({"type":"feed_update","feed_offset":4})").status, 200);

    // Open enrollment: the daemon's key comes back, its refusals are mapped.
    const std::string enrollment = R"({"name":"new-01","version":"v5.0.0"})";
    // No credential is sent, and none is asked for, because the record sets no password here.
    const auto enrolled = exchange("POST", "/enroll", enrollment, "protocol-version: 1\r\n");
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    EXPECT_EQ(enrolled.body, R"({"id":"003","ip":"any","key":"k3","name":"new-01"})");
    ASSERT_EQ(enrolld.requests().size(), 1u);
    EXPECT_NE(enrolld.requests()[0].find(R"("function":"add")"), std::string::npos) << enrolld.requests()[0];
    // The fake reads this variable for each reply, so the next request meets the refusal. Code
    // 9008 becomes status 409, and the text loses its ERROR: prefix.
    enrolldAnswer = R"({"error":9008,"message":"ERROR: Duplicate name"})";
    const auto duplicate = exchange("POST", "/enroll", enrollment, "protocol-version: 1\r\n");
    EXPECT_EQ(duplicate.status, 409);
    EXPECT_EQ(duplicate.body, R"({"error":{"code":9008,"message":"Duplicate name"}})");
    EXPECT_NE(log().find("Agent enrollment over HTTPS is open"), std::string::npos);

    EXPECT_EQ(post("001", "/control", R"({"type":"shutdown"})").status, 200);
    EXPECT_EQ(stopModule(), 1);
}

// Fills one agent's share of concurrent requests by holding its batches at the ingest, twice: once
// to see the share refused and returned, once to stop the module in the middle.
TEST_F(ModuleHost, AnAgentsSeventhRequestWaitsNotAndAStopEndsTheHeldOnes)
{
    // Guards released, which the test replaces while the peer's handlers read it.
    std::mutex mutex;
    std::shared_future<void> released;
    // Makes a new closed gate and publishes its future for batches that arrive from now on. The
    // returned promise opens it.
    const auto hold = [&]
    {
        auto gate = std::make_shared<std::promise<void>>();
        std::lock_guard lock(mutex);
        released = gate->get_future().share();
        return gate;
    };
    auto gate = hold();
    testsupport::FakeUdsPeer ingest(
        socket("engine-ingest-http.sock"), kelto::uds_http::Method::POST, "/events/enriched",
        [&](const kelto::uds_http::HttpRequest& request)
        {
            // Agent 001's batches are held until the test lets them go.
            if (request.body.find(R"("id":"001")") != std::string::npos)
            {
                std::shared_future<void> wait;
                {
                    // Only the copy is made under the lock. Waiting while holding it would keep
                    // the other handlers from reaching the gate and would block hold.
                    std::lock_guard lock(mutex);
                    wait = released;
                }
                wait.wait();
            }
            return testsupport::FakeUdsAnswer {200, "{}"};
        },
        10);
    START_MODULE_OR_SKIP();
    // Sends six batches at once and returns when the ingest has them. before is the number it had
    // already received, so the wait ends at before + 6.
    const auto sixHeld = [&](std::size_t before)
    {
        std::vector<std::future<int>> held;
        for (int i = 0; i < 6; ++i)
        {
            held.push_back(std::async(std::launch::async,
                                      [this] { return post("001", "/stateless", testsupport::eventBatch("001", 1)).status; }));
        }
        EXPECT_TRUE(waitUntil([&] { return ingest.requests().size() == before + 6; }));
        return held;
    };

    auto held = sixHeld(0);
    // The record sets no limit, so the default of six applies, and the six held requests use it
    // up.
    const auto seventh = post("001", "/stateless", testsupport::eventBatch("001", 1));
    EXPECT_EQ(seventh.status, 503) << seventh.body;
    // Another agent has its own share and is served while the first is full.
    EXPECT_EQ(post("002", "/stateless", testsupport::eventBatch("002", 1)).status, 202);
    // Answered, the six give their shares back.
    gate->set_value();
    // get waits for each answer, so the six are finished before the next round begins.
    for (auto& request : held)
    {
        EXPECT_EQ(request.get(), 202);
    }
    // A promise can be fulfilled only once, so the second round needs a new gate, set up before
    // its batches arrive.
    gate = hold();
    // Seven have arrived so far: the first six and agent 002's one. The refused request is not
    // among them, so this round ends at 13.
    held = sixHeld(7);

    // Stopped with six exchanges held downstream: the stop joins every thread.
    EXPECT_EQ(stopModule(), 1) << log();
    // Opened only after the stop has been judged, so the stop could not profit from it. It lets
    // the peer's waiting handlers finish.
    gate->set_value();
    for (auto& request : held)
    {
        EXPECT_NE(request.get(), 202);
    }
}

// Covers both credentials of a module with a password: one made from the password, and one signed
// with the secret of an agent already enrolled. The daemon's request count shows which attempts
// got through to it.
TEST_F(ModuleHost, PasswordEnrollmentAndReenrollment)
{
    // Set before the module starts, because the record is sent to the child at that moment.
    m_record.enroll_use_password = true;
    // The file ends with a line break, yet a token made from the words alone is accepted below, so
    // the line break is not part of the password.
    testsupport::writeFile(m_config / "enrolld.pass", "correct horse battery staple\n");
    std::string enrolldAnswer = R"({"error":0,"data":{"id":"003","name":"new-01","ip":"any","key":"k3"}})";
    const std::string secret(32, '\x01');
    enrollmenttest::FakeEnrolld enrolld(socket("auth.sock"),
                                        [&](const std::string& request)
                                        {
                                            // The question for an agent's key gets the key derived
                                            // from secret; any other request gets the current
                                            // enrolldAnswer.
                                            if (request.find("\"reenroll_key\"") != std::string::npos)
                                            {
                                                return enrollmenttest::FakeEnrolld::Reply {
                                                    R"({"error":0,"data":{"id":"001","key":")"
                                                    + testsupport::hexKey(testsupport::reenrollmentKey(secret))
                                                    + R"("}})"};
                                            }
                                            return enrollmenttest::FakeEnrolld::Reply {enrolldAnswer};
                                        });
    START_MODULE_OR_SKIP();
    const std::string body = R"({"name":"new-01","version":"v5.0.0"})";
    // An empty token leaves the Authorization header out entirely.
    const auto enroll = [&](const std::string& token)
    {
        return exchange("POST", "/enroll", body,
                        "protocol-version: 1\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n"));
    };

    // Refused before the daemon hears of it: no credential, or one made from another password.
    EXPECT_EQ(enroll("").status, 401);
    EXPECT_EQ(enroll(testsupport::enrollmentToken("wrong password", now())).status, 401);
    EXPECT_TRUE(enrolld.requests().empty());
    const auto enrolled = enroll(testsupport::enrollmentToken("correct horse battery staple", now()));
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    EXPECT_EQ(enrolled.body, R"({"id":"003","ip":"any","key":"k3","name":"new-01"})");
    ASSERT_EQ(enrolld.requests().size(), 1u);

    // An enrolled agent's credential is judged against the key the daemon hands out for it, then goes to the
    // daemon, which judges it too; one signed with another secret does not.
    const std::string credential = testsupport::reenrollmentToken("001", secret, now());
    enrolldAnswer = R"({"error":0,"data":{"id":"001","name":"new-01","ip":"any","key":"k1","reenroll_secret":"s"}})";
    const auto reenrolled = enroll(credential);
    EXPECT_EQ(reenrolled.status, 200) << reenrolled.body;
    EXPECT_EQ(reenrolled.body, R"({"id":"001","ip":"any","key":"k1","name":"new-01","reenroll_secret":"s"})");
    // The password enrollment was the first. The re-enrollment adds two: the question for agent
    // 001's key, then the credential itself.
    ASSERT_EQ(enrolld.requests().size(), 3u);
    EXPECT_NE(enrolld.requests()[1].find(R"("arguments":{"id":"001"},"function":"reenroll_key")"), std::string::npos)
        << enrolld.requests()[1];
    EXPECT_NE(enrolld.requests()[2].find(credential), std::string::npos) << enrolld.requests()[2];
    // Signed with different bytes, so it fails against agent 001's key. The count stays at three,
    // so the daemon is not asked again.
    EXPECT_EQ(enroll(testsupport::reenrollmentToken("001", std::string(32, '\x02'), now())).status, 401);
    EXPECT_EQ(enrolld.requests().size(), 3u);
    // The line that appears when enrollment needs no credential must be absent with a password
    // set.
    EXPECT_EQ(log().find("Agent enrollment over HTTPS is open"), std::string::npos);
    EXPECT_EQ(stopModule(), 1);
}

// One host sending forged re-enrollments as fast as it can (a real agent's id, a signature of
// another secret) takes only its part of the unverified gate: the agent's own re-enrollment, from
// another address, is served every time, and password enrollments pass beside the flood, the
// flooding host's own too.
TEST_F(ModuleHost, ForgedReenrollmentsFromOneHostLeaveTheAgentItsRotation)
{
    // Password enrollments have to be possible, since the test sends them beside the flood.
    m_record.enroll_use_password = true;
    // 4 a second, a burst of 8: the flood below sends several times that.
    m_record.enroll_rate_limit = 4;
    testsupport::writeFile(m_config / "enrolld.pass", "correct horse battery staple\n");
    // One text used for each genuine rotation, so the fake daemon can recognise it by searching
    // the request.
    const std::string credential = testsupport::enrollmentToken("the agent's own secret", now(), "001");
    enrollmenttest::FakeEnrolld enrolld(
        socket("auth.sock"),
        [&](const std::string& request)
        {
            // Success goes to a request that holds this credential or has no "kid" in it, the rest
            // get error 9027. The id in the success reply does not matter, as the test reads only
            // statuses.
            return enrollmenttest::FakeEnrolld::Reply {
                request.find(credential) != std::string::npos || request.find("\"kid\"") == std::string::npos
                    ? R"({"error":0,"data":{"id":"001","name":"new-01","ip":"any","key":"k1","reenroll_secret":"s"}})"
                    : R"({"error":9027,"message":"Invalid re-enrollment credential"})"};
        });
    START_MODULE_OR_SKIP();
    const std::string body = R"({"name":"new-01","version":"v5.0.0"})";
    const auto enrollFrom = [&](const std::string& source, const std::string& token)
    {
        http::test::TlsClient client("127.0.0.1", static_cast<uint16_t>(m_record.https_port), std::nullopt, 0, source);
        client.write(client.request("POST", "/enroll", body,
                                    "Connection: close\r\nprotocol-version: 1\r\nAuthorization: Bearer " + token
                                        + "\r\n"));
        return client.readResponse().status;
    };
    // Shared between the four flooding threads and the test's own, hence atomic.
    std::atomic<bool> stop {false};
    std::atomic<int> forged {0};
    std::atomic<int> forgedThrough {0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 4; ++i)
    {
        flood.emplace_back(
            [&]
            {
                while (!stop)
                {
                    const int status =
                        enrollFrom("127.0.0.2", testsupport::enrollmentToken("a guessed secret", now(), "001"));
                    ++forged;
                    // Anything but 429 counts as let through the gate, even if the daemon then
                    // refused it.
                    forgedThrough += status != 429 ? 1 : 0;
                }
            });
    }
    // Long enough to spend the node's burst several times over.
    const bool flooding = waitUntil([&] { return forged > 60; });
    // Agents of five hosts, one rotation each.
    std::vector<int> rotations;
    std::vector<int> passwords;
    for (int i = 0; i < 5 && flooding; ++i)
    {
        rotations.push_back(enrollFrom("127.0.0." + std::to_string(10 + i), credential));
        passwords.push_back(enrollFrom("127.0.0.2", testsupport::enrollmentToken("correct horse battery staple", now())));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Stopped and joined before the first assertion that can return: destroying a thread that is
    // still joinable would end the whole process.
    stop = true;
    for (auto& thread : flood)
    {
        thread.join();
    }
    ASSERT_TRUE(flooding) << forged;
    EXPECT_EQ(rotations, std::vector<int>(5, 200));
    EXPECT_EQ(passwords, std::vector<int>(5, 200));
    // The flooding host was refused all but its part.
    EXPECT_LT(forgedThrough.load(), forged.load() / 2) << forgedThrough << " of " << forged;
    EXPECT_NE(log().find("from sources past their part of the endpoint's rate (latest from 127.0.0.2)"),
              std::string::npos)
        << log();
    EXPECT_EQ(stopModule(), 1);
}

// Re-enrollments waiting for their agent's key when the module stops: the stop ends the key's exchange, and the
// requests, judged again then, are answered by what the stop leaves (none reaching a part already released).
TEST_F(ModuleHost, AStopEndsReenrollmentsWaitingForTheirKey)
{
    // The daemon never answers: the key's exchange waits for its response time-out, past the server's drain of
    // owed answers (its request and write time-outs) into the release of the parts.
    m_record.enrolld_response_timeout = 3;
    // One second each makes two, which is less than the three seconds the key's exchange may take.
    m_record.http_request_timeout = 1;
    m_record.http_write_timeout = 1;
    enrollmenttest::FakeEnrolld enrolld(socket("auth.sock"), [](const std::string&)
                                        { return enrollmenttest::FakeEnrolld::Reply {"", false, true}; });
    START_MODULE_OR_SKIP();
    // The three requests carry the same credential and so wait for the key of the same agent.
    const std::string credential = testsupport::reenrollmentToken("001", std::string(32, '\x01'), now());
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 3; ++i)
    {
        waiting.push_back(std::async(std::launch::async,
                                     [&]
                                     {
                                         return exchange("POST", "/enroll", R"({"name":"new-01","version":"v5.0.0"})",
                                                         "protocol-version: 1\r\nAuthorization: Bearer "
                                                             + credential + "\r\n")
                                             .status;
                                     }));
    }
    // Ends as soon as the daemon has a request, so the stop begins while the key is still owed.
    ASSERT_TRUE(waitUntil([&] { return enrolld.requests().size() == 1; }));
    EXPECT_EQ(stopModule(), 1) << log();
    for (auto& request : waiting)
    {
        // Which answer they get depends on how far the stop has come, so the test rules out only a
        // success.
        EXPECT_NE(request.get(), 200);
    }
}

// Compares the metrics of two starts within one process, after a look at the other admin pages.
TEST_F(ModuleHost, AdministrationSocketAcrossARestart)
{
    START_MODULE_OR_SKIP();
    EXPECT_NE(admin("/").find(R"({"status":"ok","module":"portald_module"})"), std::string::npos);
    EXPECT_NE(admin("/status").find(R"("ready":true)"), std::string::npos) << admin("/status");
    EXPECT_NE(admin("/tls").find("\"listener\""), std::string::npos) << admin("/tls");
    // The single successful request that the counter below is expected to show.
    EXPECT_EQ(exchange("GET", "/cacerts").status, 200);
    const auto before = metricsByName();

    // Names with their units, and what this start shows through them.
    const struct
    {
        const char* name;
        const char* unit;
        double value;
    } diagnostics[] {
        {"portald.auth.keystore.agents", "agents", 2},
        {"portald.server.tls.ca_matches_leaf", "flag", 1},
        {"portald.control.registry.agents", "agents", 0},
        {"portald.http.cacerts.responses.2xx", nullptr, 1},
    };
    // The 2 are the agents in client.keys, and the registry is at 0 because no agent has opened a
    // session. A null unit is not compared. The ASSERT comes first because at throws for a name
    // that is not there.
    for (const auto& row : diagnostics)
    {
        ASSERT_EQ(before.count(row.name), 1u) << row.name;
        if (row.unit != nullptr)
        {
            EXPECT_EQ(before.at(row.name).unit, row.unit) << row.name;
        }
        EXPECT_EQ(before.at(row.name).value, row.value) << row.name;
    }
    // Their values depend on settings or on the clock, so only their presence is checked.
    for (const char* name : {"portald.server.connections.max", "portald.enroll.enrolld.queue.capacity",
                             "portald.server.tls.cert_expiry_days", "portald.auth.keystore.reloads.total"})
    {
        EXPECT_EQ(before.count(name), 1u) << name;
    }

    // Started again in the same process: each name once, the counters where they were.
    ASSERT_TRUE(restartModule()) << log();
    EXPECT_EQ(exchange("GET", "/cacerts").status, 200);
    const auto after = metricsByName();
    // Neither a lost nor an additional name may result from the second start.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, metric] : after)
    {
        EXPECT_EQ(metric.occurrences, 1) << name;
    }
    ASSERT_EQ(after.count("portald.http.cacerts.responses.2xx"), 1u);
    // One request before the restart and one after it; a counter that began anew would show 1.
    EXPECT_EQ(after.at("portald.http.cacerts.responses.2xx").value, 2);
    EXPECT_EQ(stopModule(), 1);
}

// Enrolls with tokens listed in a file, and shows that each kind of refusal is decided in the
// module and gets its own code.
TEST_F(ModuleHost, EnrollmentWithMintedTokens)
{
    // Shared by the three listed tokens, so a refusal of the revoked or the expired one cannot
    // come from its signature.
    const std::string secret(16, 'S');
    // Formats one entry of the token file. The valid token is accepted with max_uses at 0, so 0
    // does not mean that it is used up.
    const auto entry = [&](const std::string& id, std::int64_t expires, bool revoked)
    {
        return R"({"id":")" + id + R"(","secret":")" + testsupport::base64Url(secret) + R"(","expires":)"
               + std::to_string(expires) + R"(,"revoked":)" + (revoked ? "true" : "false") + R"(,"max_uses":0,"uses":0})";
    };
    // The three ids differ only in their last letter.
    const std::string valid = "AAAAAAAAAAAAAAAAAAAAAQ";
    const std::string revoked = "AAAAAAAAAAAAAAAAAAAAAg";
    const std::string expired = "AAAAAAAAAAAAAAAAAAAAAw";
    // The revoked token would still have an hour to run, and the expired one ended ten seconds ago
    // without being revoked, so each has a single reason to be refused.
    testsupport::writeFile(m_config / "enrollment_tokens.json",
                           R"({"version":1,"tokens":[)" + entry(valid, now() + 3600, false) + ","
                               + entry(revoked, now() + 3600, true) + "," + entry(expired, now() - 10, false) + "]}");
    enrollmenttest::FakeEnrolld enrolld(socket("auth.sock"), [](const std::string&)
                                        {
                                            return enrollmenttest::FakeEnrolld::Reply {
                                                R"({"error":0,"data":{"id":"004","name":"new-01","ip":"any","key":"k4"}})"};
                                        });
    START_MODULE_OR_SKIP();
    const auto enroll = [&](const std::string& token)
    {
        return exchange("POST", "/enroll", R"({"name":"new-01","version":"v5.0.0"})",
                        "protocol-version: 1\r\nAuthorization: Bearer " + token + "\r\n");
    };
    const auto enrolled = enroll(testsupport::mintedTokenCredential(secret, valid, now()));
    EXPECT_EQ(enrolled.status, 200) << enrolled.body;
    ASSERT_EQ(enrolld.requests().size(), 1u);
    // The daemon is told which token was used.
    EXPECT_NE(enrolld.requests()[0].find(valid), std::string::npos) << enrolld.requests()[0];

    // Refused before the daemon hears of them.
    const struct
    {
        std::string token;
        const char* code;
    } refused[] {
        {testsupport::mintedTokenCredential(secret, revoked, now()), "token_revoked"},
        {testsupport::mintedTokenCredential(secret, expired, now()), "token_expired"},
        {testsupport::mintedTokenCredential(secret, "AAAAAAAAAAAAAAAAAAAABA", now()), "token_unknown"},
        {testsupport::mintedTokenCredential(std::string(16, 'X'), valid, now()), "invalid_signature"},
    };
    // The third row names an id that the file does not list, and the fourth a valid id signed with
    // another secret. The message is the same throughout; the code alone tells them apart.
    for (const auto& row : refused)
    {
        const auto answer = enroll(row.token);
        EXPECT_EQ(answer.status, 401) << row.code;
        EXPECT_EQ(answer.body, std::string(R"({"error":{"code":")") + row.code
                                   + R"(","message":"Invalid client authentication"}})");
    }
    // Still the one accepted enrollment.
    EXPECT_EQ(enrolld.requests().size(), 1u);
    EXPECT_EQ(stopModule(), 1);
}
