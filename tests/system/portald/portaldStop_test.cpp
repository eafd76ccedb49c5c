// kelto-manager-portald with its module stopped again and again (SIGTERM, which
// is also how kelto-manager-control's restart and reload stop it) while HTTP
// agents stream batches to an engine that takes each one a little after it
// arrives: every batch the engine took is answered before the daemon goes, so
// no agent sends one again and no event is written twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <portald/testsupport/agentToken.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <tlsClient.hpp>

#include "portaldModuleHome.hpp"

namespace
{
using portald::http::test::TlsClient;
using portaldtest::PortaldWithModule;

// client.keys of the home: agent 001's key is 32 bytes of 0xaa.
const std::string kAgentKey(32, '\xaa');

std::string batch(int sender, int number)
{
    std::string body = R"(H {"kelto":{"agent":{"id":"001","name":"web-01","version":"v5.0.0"}},"module":"logcollector"})"
                       "\n";
    for (int i = 0; i < 20; ++i)
    {
        body += "E sender " + std::to_string(sender) + " batch " + std::to_string(number) + " event "
                + std::to_string(i) + "\n";
    }
    return body;
}

// One attempt on a fresh connection: the status, 0 when no answer came.
int post(uint16_t port, const std::string& body)
{
    TlsClient client("127.0.0.1", port);
    if (!client.handshakeOk())
    {
        return 0;
    }
    client.tcp().setReceiveTimeoutMs(30000);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    client.write(client.request("POST", "/kelto-manager/stateless", body,
                                "Connection: close\r\nprotocol-version: 1\r\nAuthorization: Bearer "
                                    + portald::testsupport::agentRequestToken("001", kAgentKey, now) + "\r\n"));
    return client.readResponse().status;
}

TEST_F(PortaldWithModule, StopsWhileAgentsStreamAnswerWhatTheEngineTookAndNothingIsWrittenTwice)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Each batch stays with the engine for a while: stops find batches on their way.
    portald::testsupport::FakeUdsPeer engine(
        (m_home / "queue/sockets/engine-ingest-http.sock").string(), kelto::uds_http::Method::POST,
        "/events/enriched",
        [](const auto&) { return portald::testsupport::FakeUdsAnswer {200, "", std::chrono::milliseconds(150)}; }, 8);
    ::chmod((m_home / "queue/sockets/engine-ingest-http.sock").c_str(), 0666);
    portaldtest::FakeDatabase database(m_home / "queue/sockets/kdb.sock");
    const auto startDaemon = [&]
    {
        m_daemon.start(launch(KELTO_PORTALD_MODULE_PROGRAM));
        ASSERT_TRUE(m_daemon.waitForPath("queue/sockets/remote-admin-http.sock")) << errors();
    };
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    // Agents send each batch until it is answered 202, and then the next.
    constexpr int kSenders = 6;
    constexpr int kBatches = 40;
    std::atomic<int> acknowledged {0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
    {
        senders.emplace_back(
            [&, s]
            {
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(200);
                for (int b = 0; b < kBatches && std::chrono::steady_clock::now() < giveUp;)
                {
                    if (post(m_https, batch(s, b)) == 202)
                    {
                        ++b;
                        ++acknowledged;
                    }
                    else
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
            });
    }
    for (int stop = 1; stop <= 3; ++stop)
    {
        // A stop while the engine holds batches it took and has not answered yet.
        const int target = stop * kSenders * kBatches / 4;
        for (int i = 0; i < 6000
                        && (acknowledged.load() < target
                            || engine.requests().size() <= static_cast<size_t>(acknowledged.load()));
             ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();
        startDaemon();
    }
    for (auto& sender : senders)
    {
        sender.join();
    }
    EXPECT_EQ(acknowledged.load(), kSenders * kBatches);
    EXPECT_EQ(m_daemon.stop(SIGTERM), 0) << errors();

    std::map<std::string, int> written;
    for (const auto& request : engine.requests())
    {
        for (size_t at = request.body.find("\nE "); at != std::string::npos; at = request.body.find("\nE ", at + 1))
        {
            ++written[request.body.substr(at + 3, request.body.find('\n', at + 1) - at - 3)];
        }
    }
    EXPECT_EQ(written.size(), static_cast<size_t>(kSenders * kBatches * 20));
    int twice = 0;
    for (const auto& [event, times] : written)
    {
        twice += times > 1 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0) << "events written more than once";
}
} // namespace
