#include <api/event/handlers.hpp>

#include <cstdlib>
#include <filesystem>

#include <httplib.h>
#include <httpsrv/server.hpp>
#include <testutils/tempDir.hpp>

#include "fixture.hpp"

using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::StrictMock;

namespace
{
const std::string H = "H " + eventtest::HEADER + "\n";

class PushEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ON_CALL(*m_router, postEvent(_))
            .WillByDefault(Invoke([this](router::IngestEvent&& event) { m_posted.push_back(std::move(event)); }));
    }

    httplib::Response call(const httpsrv::Handler& handler, const std::string& body)
    {
        httplib::Request req;
        req.method = "POST";
        req.path = "/events/enriched";
        req.body = body;
        httplib::Response res;
        handler(req, res);
        return res;
    }

    std::shared_ptr<NiceMock<eventtest::MockRouter>> m_router = std::make_shared<NiceMock<eventtest::MockRouter>>();
    std::shared_ptr<StrictMock<eventtest::MockDumper>> m_dumper =
        std::make_shared<StrictMock<eventtest::MockDumper>>();
    std::shared_ptr<agentcache::AgentMetadataCache> m_cache = eventtest::makeCache();
    std::vector<router::IngestEvent> m_posted;
};

TEST_F(PushEventTest, BatchReachesTheRouterEventByEvent)
{
    const auto handler = api::event::handlers::pushEvent(m_router, m_dumper, m_cache);
    const std::string body = H + "E one\nE two\n more\nE three\n";
    // The dumper gets the body without its last line feed.
    EXPECT_CALL(*m_dumper, dump(::testing::Matcher<std::string_view>(std::string_view(body).substr(0, body.size() - 1))));

    const auto events = eventtest::counter("server.events.received");
    const auto bytes = eventtest::counter("server.bytes.received");
    const auto res = call(handler, body);

    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    ASSERT_EQ(m_posted.size(), 3U);
    EXPECT_EQ(m_posted[0].event, "one");
    EXPECT_EQ(m_posted[1].event, "two\nmore");
    EXPECT_EQ(m_posted[2].event, "three");
    EXPECT_LT(m_posted[0].stamp, m_posted[1].stamp);
    EXPECT_LT(m_posted[1].stamp, m_posted[2].stamp);
    EXPECT_EQ(m_posted[0].header.get(), m_posted[2].header.get());
    EXPECT_EQ(eventtest::counter("server.events.received") - events, 3U);
    EXPECT_EQ(eventtest::counter("server.bytes.received") - bytes, body.size());
}

TEST_F(PushEventTest, RejectedBatchAnswers400AndKeepsWhatWasHandedOver)
{
    const auto handler = api::event::handlers::pushEvent(m_router, m_dumper, m_cache);
    const std::string body = H + "\nX two";
    // Rejected batches are dumped too, before any check.
    EXPECT_CALL(*m_dumper, dump(::testing::Matcher<std::string_view>(std::string_view(body))));

    ::testing::internal::CaptureStderr();
    const auto res = call(handler, body);
    const auto log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res.body, R"({"error":"NDJson parser error, Expected 'E ' at event start","code":400})");
    EXPECT_THAT(log,
                HasSubstr("[API::Event] Failed to parse request: 'NDJson parser error, Expected 'E ' at event start'"));

    // A failure while handing over ends the batch; earlier events stay with the router.
    EXPECT_CALL(*m_dumper, dump(::testing::An<std::string_view>()));
    EXPECT_CALL(*m_router, postEvent(_))
        .WillOnce(Invoke([this](router::IngestEvent&& event) { m_posted.push_back(std::move(event)); }))
        .WillOnce(Invoke([](router::IngestEvent&&) { throw std::runtime_error("no room"); }));
    const auto failed = call(handler, H + "E one\nE two\nE three\n");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, R"({"error":"NDJson parser error, no room","code":400})");
    ASSERT_EQ(m_posted.size(), 1U);
    EXPECT_EQ(m_posted[0].event, "one");
}

TEST_F(PushEventTest, MissingServices)
{
    {
        // Without a dumper the batch goes on; without a cache it is refused unwrapped.
        const auto handler = api::event::handlers::pushEvent(m_router, nullptr, nullptr);
        const auto res = call(handler, H + "E one\n");
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, R"({"error":"Agent metadata cache is not initialized","code":400})");
    }
    {
        const auto handler = api::event::handlers::pushEvent(m_router, nullptr, m_cache);
        EXPECT_EQ(call(handler, H + "E one\n").status, 200);
        EXPECT_EQ(m_posted.size(), 1U);
    }
    {
        // A released router is not kept alive by the handler: 500, nothing counted or dumped.
        auto router = std::make_shared<StrictMock<eventtest::MockRouter>>();
        const auto handler = api::event::handlers::pushEvent(router, m_dumper, m_cache);
        router.reset();
        const auto bytes = eventtest::counter("server.bytes.received");
        ::testing::internal::CaptureStderr();
        const auto res = call(handler, H + "E one\n");
        const auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(res.body, "{\"error\": \"Internal server error\", \"code\": 500}");
        EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
        EXPECT_THAT(log, HasSubstr("[API::Event] Received request but orchestrator is not available"));
        EXPECT_EQ(eventtest::counter("server.bytes.received"), bytes);
    }
}

TEST_F(PushEventTest, OverTheIngestSocket)
{
    const testutils::TempDir dir {"kelto-ingest"};
    const auto socket = dir.path() / "engine-ingest-http.sock";
    {
        httpsrv::Server server("Event services", 0, false);
        server.addRoute(httpsrv::Method::POST,
                        "/events/enriched",
                        api::event::handlers::pushEvent(m_router, nullptr, m_cache));
        server.start(socket, true);

        httplib::Client client(socket.string());
        client.set_address_family(AF_UNIX);
        const auto ok = client.Post("/events/enriched", H + "E a\n b\nE c\n", "application/x-ndjson");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        EXPECT_EQ(ok->body, "");

        const auto refused = client.Post("/events/enriched", "E a\n", "text/plain");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(refused->body, R"({"error":"NDJson parser error, Invalid header format, expected 'H {json}'","code":400})");
        server.stop();
    }
    ASSERT_EQ(m_posted.size(), 2U);
    EXPECT_EQ(m_posted[0].event, "a\nb");
    EXPECT_EQ(m_posted[1].event, "c");
}
} // namespace
