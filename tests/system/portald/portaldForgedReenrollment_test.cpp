// Re-enrollments in kelto-manager-portald with its module while hosts forge them, over real sockets in a network
// namespace of its own: a stand-in for the enrollment daemon on auth.sock hands out the agents' keys and rotates
// their secrets as the daemon does, so the agents sign each re-enrollment with the secret of their last answer;
// it enrolls every new host too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fakeEnrolld.hpp>
#include <text/hex.hpp>

#include "portaldUnderAttack.hpp"

namespace
{
using namespace portaldtest;
using portald::http::test::TlsClient;

const std::string kPassword = "reenrollment-test-enrollment-password";

// The member's text in a flat JSON request, or empty.
std::string textOf(const std::string& json, const std::string& member)
{
    const auto at = json.find("\"" + member + "\":\"");
    if (at == std::string::npos)
    {
        return {};
    }
    const auto from = at + member.size() + 4;
    return json.substr(from, json.find('"', from) - from);
}

// What the enrollment daemon keeps of the agents: their secrets, rotated by each re-enrollment whose bearer the
// agent signed with its current one. Counts what it refused.
class AgentSecrets
{
public:
    explicit AgentSecrets(int agents)
    {
        for (int i = 1; i <= agents; ++i)
        {
            m_secrets[id(i)] = secretOf(i, 0);
        }
    }

    static std::string id(int agent)
    {
        const std::string digits = std::to_string(agent);
        return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
    }

    std::string secret(const std::string& agentId) const
    {
        std::lock_guard lock(m_mutex);
        return m_secrets.at(agentId);
    }

    // The agent's secret changed at the daemon, not through an answer portald carried.
    void change(const std::string& agentId)
    {
        std::lock_guard lock(m_mutex);
        m_secrets[agentId] = secretOf(std::atoi(agentId.c_str()), ++m_rotations);
    }

    enrollmenttest::FakeEnrolld::Reply answer(const std::string& request)
    {
        std::lock_guard lock(m_mutex);
        if (request.find("\"reenroll_key\"") != std::string::npos)
        {
            const auto found = m_secrets.find(textOf(request, "id"));
            if (found == m_secrets.end())
            {
                return {R"({"error":9026,"message":"Unknown agent or no re-enrollment credential"})"};
            }
            return {R"({"error":0,"data":{"id":")" + found->first + R"(","key":")"
                    + base::utils::hexOf(portald::testsupport::reenrollmentKey(found->second)) + R"("}})"};
        }
        if (request.find("\"reenroll\"") == std::string::npos)
        {
            return {R"({"error":0,"data":{"id":"900","name":"new","ip":"any","key":")" + std::string(64, 'd')
                    + R"("}})"};
        }
        const std::string kid = textOf(request, "kid");
        const auto found = m_secrets.find(kid);
        const std::string bearer = textOf(request, "bearer");
        // The bearers of a test are made as they are sent; under load one arrives a few seconds later.
        bool signedWithIt = false;
        for (std::int64_t age = 0; found != m_secrets.end() && age <= 10 && !signedWithIt; ++age)
        {
            signedWithIt = bearer == portald::testsupport::reenrollmentToken(kid, found->second, now() - age);
        }
        if (!signedWithIt)
        {
            ++m_refused;
            return {R"({"error":9027,"message":"Invalid re-enrollment credential"})"};
        }
        found->second = secretOf(std::atoi(kid.c_str()), ++m_rotations);
        return {R"({"error":0,"data":{"id":")" + kid + R"(","name":"web","ip":"any","key":")" + std::string(64, 'c')
                + R"(","reenroll_secret":")" + base::utils::hexOf(found->second) + R"("}})"};
    }

    int refused() const
    {
        std::lock_guard lock(m_mutex);
        return m_refused;
    }

private:
    static std::string secretOf(int agent, int rotation)
    {
        std::string secret(32, static_cast<char>(agent));
        secret[0] = static_cast<char>(rotation);
        secret[1] = static_cast<char>(rotation >> 8);
        return secret;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_secrets;
    int m_rotations {0};
    int m_refused {0};
};

class PortaldForgedReenrollment : public PortaldUnderAttack
{
protected:
    // The daemon with the default /enroll rates and enrollment by password, its enrollment daemon the stand-in
    // over these agents.
    void startWithAgents(int agents, const std::string& options = "")
    {
        std::ofstream(m_config / "enrolld.pass") << kPassword << "\n";
        m_agents = std::make_unique<AgentSecrets>(agents);
        m_enrolld = std::make_unique<enrollmenttest::FakeEnrolld>(
            (m_home / "queue/sockets/auth.sock").string(),
            [this](const std::string& request) { return m_agents->answer(request); });
        ::chmod((m_home / "queue/sockets/auth.sock").c_str(), 0666);
        ASSERT_NO_FATAL_FAILURE(startDaemon(options, "", "<auth><use_password>yes</use_password></auth>"));
    }

    // One POST /enroll from the source over the target address with the bearer given; its status.
    int post(const std::string& target, const std::string& source, const std::string& name,
             const std::string& bearer) const
    {
        TlsClient client(target, m_https, std::nullopt, 0, source, false);
        if (!client.handshakeOk())
        {
            return 0;
        }
        client.tcp().setReceiveTimeoutMs(10000);
        client.write(client.request(
            "POST", "/kelto-manager/enroll", R"({"name":")" + name + R"(","version":"v4.0.0"})",
            "Connection: close\r\nprotocol-version: 1\r\nContent-Type: application/json\r\nAuthorization: Bearer "
                + bearer + "\r\n"));
        return client.readResponse().status;
    }

    // One enrollment of a new host from the source, with the enrollment password.
    int enroll(const std::string& source) const
    {
        return post("127.0.0.1", source, "new", portald::testsupport::enrollmentToken(kPassword, now()));
    }

    // One re-enrollment of the agent from the source over the target address, signed with the secret given.
    int reenroll(const std::string& target, const std::string& source, const std::string& agentId,
                 const std::string& secret) const
    {
        return post(target, source, "web", portald::testsupport::reenrollmentToken(agentId, secret, now()));
    }

    // The agent's re-enrollment with the secret it holds.
    int reenrollAgent(const std::string& target, const std::string& source, const std::string& agentId) const
    {
        return reenroll(target, source, agentId, m_agents->secret(agentId));
    }

    std::unique_ptr<AgentSecrets> m_agents;
    std::unique_ptr<enrollmenttest::FakeEnrolld> m_enrolld;
};

// 64 sources send re-enrollments of agent 001 signed with a secret it never had, as fast as they are answered,
// from 64 IPv4 addresses and from 64 addresses of one IPv6 /64. Each that gets its request through the handshake
// is refused with 401 before it takes any of the unverified requests' rate, so none
// reaches the enrollment daemon; agent 001, from an address of its own,
// re-enrolls 18 times meanwhile, each time with the secret of its last answer, and is answered 200 every time.
TEST_F(PortaldForgedReenrollment, ForgingSourcesLeaveAnAgentsReenrollmentServed)
{
    struct Case
    {
        const char* name;
        const char* bind;
        const char* target;
        std::string (*source)(std::size_t);
        const char* agentSource;
    };
    const Case cases[] = {
        {"64 IPv4 sources", "127.0.0.1", "127.0.0.1", [](std::size_t i) { return sourceAddress(i); }, "127.0.9.1"},
        {"64 addresses of one IPv6 /64", "::", "::1", [](std::size_t i) { return "fd00:0:0:1::" + std::to_string(i + 1); },
         "fd00:0:0:2::1"},
    };
    for (int i = 1; i <= 64; ++i)
    {
        ASSERT_EQ(std::system(("ip -6 addr add fd00:0:0:1::" + std::to_string(i) + "/128 dev lo nodad").c_str()), 0);
    }
    ASSERT_EQ(std::system("ip -6 addr add ::1/128 dev lo nodad 2>/dev/null; ip -6 addr add fd00:0:0:2::1/128 dev lo "
                          "nodad"),
              0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_bindAddress = c.bind;
        // The port of the case before is still held by the connections it closed.
        m_https = portald::http::test::freeDualStackPort();
        ASSERT_NO_FATAL_FAILURE(startWithAgents(1));
        const std::string forged(32, 'F');
        std::atomic<bool> forging {true};
        std::atomic<int> answered {0};
        std::atomic<int> refused {0};
        // Handshakes that give way or wait out their deadline end without an answer.
        std::atomic<int> handshakesCut {0};
        std::vector<std::thread> forgers;
        for (std::size_t i = 0; i < 64; ++i)
        {
            forgers.emplace_back(
                [&, i]
                {
                    while (forging)
                    {
                        const int status = reenroll(c.target, c.source(i), "001", forged);
                        ++answered;
                        refused += status == 401 ? 1 : 0;
                        handshakesCut += status == 0 ? 1 : 0;
                    }
                });
        }
        // The unverified rate's burst is spent by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::vector<int> statuses;
        for (int i = 0; i < 18; ++i)
        {
            statuses.push_back(reenrollAgent(c.target, c.agentSource, "001"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        forging = false;
        for (auto& forger : forgers)
        {
            forger.join();
        }
        EXPECT_EQ(statuses, std::vector<int>(18, 200)) << errors();
        EXPECT_GT(answered.load(), 300);
        EXPECT_GT(refused.load(), 0);
        EXPECT_EQ(refused.load() + handshakesCut.load(), answered.load());
        EXPECT_EQ(m_agents->refused(), 0);
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
        m_enrolld.reset();
        ::unlink((m_home / "queue/sockets/auth.sock").c_str());
    }
}

// 60 agents behind one address re-enroll at once, twice: their bearers verified, they are not held to one
// source's part of the rate, and all are answered 200 within the node's default rate and burst. (The bound on
// one address's handshakes in progress is another rule, left out here.)
TEST_F(PortaldForgedReenrollment, AgentsBehindOneAddressRotateTogether)
{
    ASSERT_NO_FATAL_FAILURE(startWithAgents(60, "portald.max_handshakes_per_source=0\n"));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<int> statuses(60);
        std::vector<std::thread> agents;
        for (int i = 0; i < 60; ++i)
        {
            agents.emplace_back([&, i]
                                { statuses[i] = reenrollAgent("127.0.0.1", "127.0.9.1", AgentSecrets::id(i + 1)); });
        }
        for (auto& agent : agents)
        {
            agent.join();
        }
        EXPECT_EQ(statuses, std::vector<int>(60, 200)) << errors();
    }
    EXPECT_EQ(m_agents->refused(), 0);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace

namespace
{
// 250 agents rotate their secrets and, right behind them, 250 new hosts enroll with the password, all at once:
// rotations and enrollments draw on buckets of their own, each with the node's burst (twice the rate of 100),
// so neither kind has more than 50 of its 250 refused with 429 whatever the other does.
TEST_F(PortaldForgedReenrollment, RotationsAndEnrollmentsEachHaveTheirOwnBurst)
{
    ASSERT_NO_FATAL_FAILURE(
        startWithAgents(250, "portald.max_handshakes_per_source=0\nportald.enrolld_max_queue_size=4096\n"));
    constexpr int kEach = 250;
    std::vector<int> rotations(kEach);
    std::vector<int> enrollments(kEach);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kEach; ++i)
    {
        hosts.emplace_back(
            [&, i] { rotations[i] = reenrollAgent("127.0.0.1", sourceAddress(i), AgentSecrets::id(i + 1)); });
    }
    for (int i = 0; i < kEach; ++i)
    {
        hosts.emplace_back([&, i] { enrollments[i] = enroll(sourceAddress(kEach + i)); });
    }
    for (auto& host : hosts)
    {
        host.join();
    }
    for (const auto* kind : {&rotations, &enrollments})
    {
        SCOPED_TRACE(kind == &rotations ? "rotations" : "enrollments");
        const auto limited = std::count(kind->begin(), kind->end(), 429);
        const auto served = std::count(kind->begin(), kind->end(), 200);
        EXPECT_LE(limited, kEach - 200) << errors();
        EXPECT_EQ(served + limited, kEach) << errors();
    }
    EXPECT_EQ(m_agents->refused(), 0);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}

// An agent's secret changes at the enrollment daemon (through auth.sock, not through portald) a second after its
// rotation here: its next re-enrollment, signed with the new secret, is served at once; a bearer of the secret
// before is refused, and so is a forged one.
TEST_F(PortaldForgedReenrollment, SecretChangedAtTheDaemonIsHonouredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startWithAgents(1));
    ASSERT_EQ(reenrollAgent("127.0.0.1", "127.0.9.1", "001"), 200) << errors();
    // Within a second of its last word about the key portald refuses by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string before = m_agents->secret("001");
    m_agents->change("001");
    EXPECT_EQ(reenrollAgent("127.0.0.1", "127.0.9.1", "001"), 200) << errors();
    EXPECT_EQ(reenroll("127.0.0.1", "127.0.9.1", "001", before), 401);
    EXPECT_EQ(reenroll("127.0.0.1", "127.0.9.1", "001", std::string(32, 'F')), 401);
    EXPECT_EQ(m_agents->refused(), 0);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
}
} // namespace
