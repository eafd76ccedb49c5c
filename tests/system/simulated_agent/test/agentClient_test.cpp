// The agent's HTTPS client against a loopback TLS server that checks what it sends with the portal's verifiers.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <agent_constants/agent_constants.h>
#include <jwt_profile/enrollTokenVerifier.hpp>
#include <jwt_profile/hkdf.hpp>
#include <jwt_profile/requestTokenVerifier.hpp>
#include <portald/decoding/zstdDecode.hpp>

#include <simulated_agent/agentClient.hpp>
#include <simulated_agent/eventBatch.hpp>

namespace
{
namespace fs = std::filesystem;
using namespace simulated_agent;

// Runs the agent client against an HTTPS server on a thread of the same process, with certificates
// made afresh for each fixture test. The server judges each bearer token with the portal's
// verifiers at the fixed time NOW, and the client's clock returns the same value, so no verdict
// depends on the wall clock. The handlers append what they saw to one list under a mutex, which a
// test reads under that mutex once its calls have returned. The enrollment answer carries the key
// that the other routes verify with.
constexpr std::int64_t NOW = 1'700'000'000;
const std::string PASSWORD = "a shared enrollment password";
const std::string AGENT_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A missing header or another scheme gives an empty string. The verifier then judges that like any
// other token, so the request is still recorded.
std::string bearerOf(const httplib::Request& request)
{
    const auto value = request.get_header_value("Authorization");
    return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : "";
}

// What the server saw of each request: the route, the protocol version, the verdict on its token and the body.
struct Seen
{
    std::string path;
    std::string protocolVersion;
    // For /enroll this means the verifier reported no error; for the other routes the token must
    // also name agent 007.
    bool tokenValid {false};
    std::string body;
};

class AgentClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/simulated-agent-tls-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        const std::string d = m_dir.string();
        const std::string quiet = " >/dev/null 2>&1";
        for (const auto& command :
             {"openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/ca.key -out " + d
                  + "/ca.pem -days 2 -subj /CN=AgentTestCA" + quiet,
              "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/server.key -out " + d
                  + "/server.csr -subj /CN=manager" + quiet,
              "printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/server.ext",
              "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -extfile "
                  + d + "/server.ext -out " + d + "/server.pem" + quiet})
        {
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        m_server = std::make_unique<httplib::SSLServer>((m_dir / "server.pem").c_str(), (m_dir / "server.key").c_str());
        // The server derives its key from the password by itself, while the client is given only
        // the password. A valid token therefore shows that both derivations agree.
        const auto portalKey = jwt_profile::v1::enroll::detail::deriveHkdf(
            reinterpret_cast<const std::uint8_t*>(PASSWORD.data()), PASSWORD.size(), KELTO_HKDF_LABEL_ENROLL_PASSWORD);
        ASSERT_TRUE(portalKey);
        const auto agentKey = *keyFromHex(AGENT_KEY);
        const jwt_profile::v1::SecureBytes requestKey(agentKey.data(), agentKey.size());
        const auto at = std::chrono::system_clock::time_point {std::chrono::seconds(NOW)};
        // The handlers run after SetUp has returned, so the key and the time are captured by
        // value.
        m_server->Post("/enroll",
                       [this, portalKey = *portalKey, at](const httplib::Request& request, httplib::Response& response)
                       {
                           // The verdict is only recorded. The answer is the same for a bad token,
                           // so a test has to look at tokenValid to notice one.
                           record(request,
                                  jwt_profile::v1::enroll::JwtEnrollTokenVerifier::verifyImpl(
                                      bearerOf(request), portalKey, jwt_profile::v1::TimePolicy {}, at)
                                      == jwt_profile::v1::VerifyError::None,
                                  request.body);
                           response.set_content(R"({"id":"007","ip":"any","key":")" + AGENT_KEY + R"(","name":"web01"})",
                                                "application/json");
                       });
        const auto authenticated = [this, requestKey, at](const httplib::Request& request, httplib::Response& response)
        {
            const auto outcome = jwt_profile::v1::JwtRequestTokenVerifier::verifyImpl(
                bearerOf(request), requestKey, jwt_profile::v1::TimePolicy {}, at);
            // The type is checked first because std::get throws when the outcome holds an error
            // instead of an id.
            const bool valid = std::holds_alternative<jwt_profile::v1::CanonicalAgentId>(outcome)
                               && std::get<jwt_profile::v1::CanonicalAgentId>(outcome).text == "007";
            std::string body = request.body;
            if (request.get_header_value("Content-Encoding") == "zstd")
            {
                // Accepts whatever number it is given, so neither callback makes the decoder turn
                // a body down.
                const auto any = [](std::uint64_t) { return true; };
                const auto decoded = portald::common::zstdDecode(request.body, any, any);
                // A body that does not decode is recorded as a marker, so the test's comparison
                // fails with readable text.
                body = std::holds_alternative<std::string>(decoded) ? std::get<std::string>(decoded) : "<not zstd>";
            }
            record(request, valid, body);
            response.status = request.path == "/stateless" ? 202 : 200;
            response.set_content("{}", "application/json");
        };
        m_server->Post("/control", authenticated);
        m_server->Post("/stateless", authenticated);
        // Binding before the thread starts means m_port is already set when options() builds the
        // URL.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // Waits at most 400 times 5 ms, about 2 s, and goes on without failing if the server is
        // still not running.
        for (int i = 0; i < 400 && !m_server->is_running(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when there may be no server or
        // thread yet.
        if (m_server)
        {
            // Stopping makes listen_after_bind return, without which the join below would wait
            // forever. The thread must be joined before the fixture is destroyed, since destroying
            // a joinable std::thread ends the process.
            m_server->stop();
        }
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        fs::remove_all(m_dir);
    }

    void record(const httplib::Request& request, bool valid, std::string body)
    {
        // Handlers run on the server's threads while the test body runs on its own.
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.path, request.get_header_value("protocol-version"), valid, std::move(body)});
    }

    AgentClient::Options options() const
    {
        AgentClient::Options options;
        options.baseUrl = "https://127.0.0.1:" + std::to_string(m_port);
        options.caFile = (m_dir / "ca.pem").string();
        options.clock = [] { return NOW; };
        return options;
    }

    fs::path m_dir;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port {0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST_F(AgentClientTest, EnrollsThenSignsEveryRequestOnOneConnection)
{
    AgentClient agent(options());
    const auto enrolled = agent.enrollWithPassword(PASSWORD, "web01", "v5.0.0");
    ASSERT_EQ(enrolled.status, 200) << enrolled.error;
    EXPECT_EQ(agent.agentId(), 7U);
    EXPECT_EQ(agent.startup("v5.0.0").status, 200);
    EXPECT_EQ(agent.keepAlive("v5.0.0", "web01").status, 200);
    const auto batch = eventBatch(7, "web01", {{'1', "/var/log/auth.log", "sshd[1]: Connection closed"}});
    EXPECT_EQ(agent.sendEvents(batch).status, 202);
    EXPECT_EQ(agent.shutdown().status, 200);
    // All five requests, enrollment included, have to share one connection.
    EXPECT_EQ(agent.connectionsOpened(), 1);

    std::lock_guard lock(m_mutex);
    // Enrollment, startup, keep-alive, events and shutdown make five. The assertion is fatal
    // because the indexes below rely on that count and order.
    ASSERT_EQ(m_seen.size(), 5U);
    for (const auto& seen : m_seen)
    {
        EXPECT_TRUE(seen.tokenValid) << seen.path;
        EXPECT_EQ(seen.protocolVersion, "1") << seen.path;
    }
    EXPECT_EQ(nlohmann::json::parse(m_seen[0].body), nlohmann::json({{"name", "web01"}, {"version", "v5.0.0"}}));
    EXPECT_EQ(nlohmann::json::parse(m_seen[1].body)["type"], "startup");
    const auto notify = nlohmann::json::parse(m_seen[2].body);
    EXPECT_EQ(notify["type"], "notify");
    EXPECT_EQ(notify["agent"]["version"], "v5.0.0");
    EXPECT_EQ(notify["host"]["hostname"], "web01");
    // The handler stored the decoded text, so this holds whether or not the batch travelled
    // compressed.
    EXPECT_EQ(m_seen[3].body, batch);
    EXPECT_EQ(nlohmann::json::parse(m_seen[4].body)["type"], "shutdown");
}

TEST_F(AgentClientTest, AManagerOutsideTheTrustedCaIsRefused)
{
    auto untrusting = options();
    // With no such file the client has no authority to check the server's certificate against.
    // Status 0 then stands for no HTTP answer at all, and the agent id stays 0.
    untrusting.caFile = "/nonexistent/ca.pem";
    AgentClient agent(untrusting);
    const auto answer = agent.enrollWithPassword(PASSWORD, "web01", "v5.0.0");
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.error.empty());
    EXPECT_EQ(agent.agentId(), 0U);
}

TEST(SimulatedAgentEnrollment, AnswersWithoutAUsableKeyAreNotTaken)
{
    EXPECT_TRUE(parseEnrollment(R"({"id":"007","ip":"any","key":")" + AGENT_KEY + R"(","name":"web01"})"));
    // Each body must give an empty result and not an exception, even when it is a JSON array or no
    // JSON at all. The id 4294967296 is 2^32, one past the largest 32-bit unsigned value.
    for (const char* body : {R"({"id":"007","ip":"any","name":"web01"})",
                             R"({"id":"7x","ip":"any","key":"00","name":"web01"})",
                             R"({"id":"4294967296","ip":"any","key":"00","name":"web01"})",
                             R"({"id":"007","ip":"any","key":"short","name":"web01"})", "[]", "not json"})
    {
        EXPECT_FALSE(parseEnrollment(body)) << body;
    }
}
} // namespace
