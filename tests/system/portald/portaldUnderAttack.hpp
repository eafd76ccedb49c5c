// The agent daemon's attack tests' home and helpers: many sources, connections and posts.
#pragma once
// kelto-manager-portald with its module, started for attacks by hosts without a credential over real sockets in
// a network namespace of its own, with the helpers the attacks share: many loopback source addresses, many
// connections opened at once, agent 001's posts and the daemon's memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/eventBatch.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/processMemory.hpp>
#include <tlsClient.hpp>

#include "portaldModuleHome.hpp"

namespace portaldtest
{
inline constexpr uint64_t kMiB = 1024 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers slow every step several times over.
inline constexpr long long kAnsweredWithinMs = 5000;
#else
inline constexpr long long kAnsweredWithinMs = 1000;
#endif
// client.keys of the home: agent 001's key is 32 bytes of 0xaa.
inline const std::string kAgentKey(32, '\xaa');

inline std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string agentHeaders()
{
    return "protocol-version: 1\r\nAuthorization: Bearer "
           + portald::testsupport::agentRequestToken("001", kAgentKey, now()) + "\r\n";
}

// The i-th of many loopback source addresses (127.0.1.x, 127.0.2.x ...).
inline std::string sourceAddress(std::size_t i)
{
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

template<typename Connection>
std::vector<std::unique_ptr<Connection>> openMany(std::size_t count,
                                                   const std::function<std::unique_ptr<Connection>(std::size_t)>& open)
{
    std::vector<std::unique_ptr<Connection>> connections(count);
    std::vector<std::thread> threads;
    constexpr std::size_t kThreads = 8;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (std::size_t i = t; i < count; i += kThreads)
                {
                    connections[i] = open(i);
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    return connections;
}

class PortaldUnderAttack : public PortaldWithModule
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        // Thousands of connections on both sides: the daemon inherits the limit (and its connection cap of
        // 14,872 follows from it).
        rlimit files {};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 20000);
        files.rlim_max = std::max(files.rlim_max, files.rlim_cur);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        PortaldWithModule::SetUp();
    }

    // The daemon with these internal options, an engine ingest that takes every batch and a database.
    // Sections of the configuration besides <remote> go in whole.
    void startDaemon(const std::string& options, const std::string& httpsSettings = "",
                     const std::string& sections = "")
    {
        configure(false, options, https() + httpsSettings);
        if (!sections.empty())
        {
            std::ifstream in(m_config / "kelto-manager.conf");
            std::string conf {std::istreambuf_iterator<char>(in), {}};
            conf.insert(conf.rfind("</kelto_config>"), sections + "\n");
            std::ofstream(m_config / "kelto-manager.conf") << conf;
        }
        m_ingest = std::make_unique<portald::testsupport::FakeUdsPeer>(
            (m_home / "queue/sockets/engine-ingest-http.sock").string(), kelto::uds_http::Method::POST,
            "/events/enriched",
            [](const auto&) { return portald::testsupport::FakeUdsAnswer {200, "{}"}; });
        ::chmod((m_home / "queue/sockets/engine-ingest-http.sock").c_str(), 0666);
        m_database = std::make_unique<FakeDatabase>(m_home / "queue/sockets/kdb.sock");
        m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
        // Up to a minute: at a high load the daemon takes long to start.
        ASSERT_TRUE(answers(std::chrono::seconds(60))) << errors();
        ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote-admin-http.sock")) << errors();
    }

    uint64_t resident() const { return portald::testsupport::processMemory("VmRSS", m_daemon.pid()); }
    uint64_t peak() const { return portald::testsupport::processMemory("VmHWM", m_daemon.pid()); }

    // What the daemon's connections on the agents' port hold in their kernel receive queues.
    uint64_t kernelReceiveMemory() const
    {
        const std::string command = "ss -tnmH state established '( sport = :" + std::to_string(m_https) + " )'";
        FILE* out = ::popen(command.c_str(), "r");
        uint64_t total = 0;
        char line[1024];
        while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
        {
            for (const char* at = std::strstr(line, "skmem:(r"); at != nullptr; at = std::strstr(at + 1, "skmem:(r"))
            {
                total += std::strtoull(at + 8, nullptr, 10);
            }
        }
        if (out != nullptr)
        {
            ::pclose(out);
        }
        return total;
    }

    // Whether the resident memory comes down to the bound within the time.
    bool residentFallsTo(uint64_t bound, std::chrono::seconds within) const
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (resident() > bound && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return resident() <= bound;
    }

    std::unique_ptr<portald::http::test::TlsClient> tls(const std::string& source = "127.0.0.1") const
    {
        return std::make_unique<portald::http::test::TlsClient>("127.0.0.1", m_https, std::nullopt, 0, source, false);
    }

    // Agent 001 posts one event batch on a fresh connection: the answer and how long it took after the request.
    std::pair<portald::http::test::ParsedResponse, std::chrono::milliseconds> agentPost() const
    {
        portald::http::test::TlsClient client("127.0.0.1", m_https);
        EXPECT_TRUE(client.handshakeOk());
        client.tcp().setReceiveTimeoutMs(5000);
        const auto sent = std::chrono::steady_clock::now();
        client.write(client.request("POST", "/kelto-manager/stateless", portald::testsupport::eventBatch("001", 1),
                                    "Connection: close\r\n" + agentHeaders()));
        auto answer = client.readResponse();
        return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)};
    }

    void report(const char* what, uint64_t baseline, uint64_t during, uint64_t after) const
    {
        std::printf("%s: portald resident %llu MiB before, %llu MiB peak, %llu MiB after\n", what,
                    static_cast<unsigned long long>(baseline / kMiB), static_cast<unsigned long long>(during / kMiB),
                    static_cast<unsigned long long>(after / kMiB));
    }

    std::unique_ptr<portald::testsupport::FakeUdsPeer> m_ingest;
    std::unique_ptr<FakeDatabase> m_database;
};

} // namespace portaldtest
