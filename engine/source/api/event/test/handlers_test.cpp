// Tests of the ingest handler against a mock router: whole batches, texts outliving the
// request, rejections, a full queue, missing services, and the ingest socket.
#include <api/event/handlers.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>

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
// The complete first line of a batch; tests append event lines directly to it.
const std::string H = "H " + eventtest::HEADER + "\n";

// GoogleTest builds a new fixture for each test, so m_posted starts empty and m_admission starts
// as Queued.
class PushEventTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default action rather than an expectation: it sets no call count, and a test can still
        // add its own EXPECT_CALL.
        ON_CALL(*m_router, postEvents(_))
            .WillByDefault(Invoke(
                [this](std::vector<router::IngestEvent>& batch)
                {
                    // A refusal leaves the batch untouched, so m_posted holds accepted events
                    // only.
                    if (m_admission == router::Admission::Queued)
                    {
                        // The events are moved out but the vector keeps its size: the handler
                        // reads batch.size() for its counters after this returns, and clearing the
                        // batch here would make it count 0.
                        std::move(batch.begin(), batch.end(), std::back_inserter(m_posted));
                    }
                    return m_admission;
                }));
    }

    // Runs the handler directly, without a server. The handler takes the body out of the request,
    // so the request gets its own copy and the caller's string stays usable for later comparisons.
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

    // Nice, so that a postEvents call without an expectation passes without a warning.
    std::shared_ptr<NiceMock<eventtest::MockRouter>> m_router = std::make_shared<NiceMock<eventtest::MockRouter>>();
    // Strict, so that a dump no test expected fails it.
    std::shared_ptr<StrictMock<eventtest::MockDumper>> m_dumper =
        std::make_shared<StrictMock<eventtest::MockDumper>>();
    std::shared_ptr<agentcache::AgentMetadataCache> m_cache = eventtest::makeCache();
    std::vector<router::IngestEvent> m_posted;
    // Read through the fixture at each postEvents call, so a test can change the answer between
    // requests to the same handler.
    router::Admission m_admission {router::Admission::Queued};
};

TEST_F(PushEventTest, BatchReachesTheRouterWhole)
{
    const auto handler = api::event::handlers::pushEvent(m_router, m_dumper, m_cache);
    // The second event is folded: its inner line feed is followed by a space, which the reader
    // drops, so "two\n more" arrives as "two\nmore".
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
    // The three stamps are one consecutive run, s, s+1 and s+2, given out in body order.
    EXPECT_LT(m_posted[0].stamp, m_posted[1].stamp);
    EXPECT_LT(m_posted[1].stamp, m_posted[2].stamp);
    // The events of a batch share one header object, which also keeps their text.
    EXPECT_EQ(m_posted[0].header.get(), m_posted[2].header.get());
    EXPECT_EQ(eventtest::counter("server.events.received") - events, 3U);
    // The byte counter takes the full body, including the last line feed that the dumper does not
    // get.
    EXPECT_EQ(eventtest::counter("server.bytes.received") - bytes, body.size());
}

// Each batch is sized from the one before: a larger, a smaller and a rejected
// one in between still hand over exactly their own events, in order.
TEST_F(PushEventTest, BatchesOfChangingSizesHandOverTheirOwnEvents)
{
    // A null dumper gives a weak pointer that never locks, so the dump step is skipped.
    const auto handler = api::event::handlers::pushEvent(m_router, nullptr, m_cache);
    const auto batchOf = [](int count, const std::string& tag)
    {
        std::string body = H;
        for (int i = 0; i < count; ++i)
        {
            body += "E " + tag + std::to_string(i) + "\n";
        }
        return body;
    };
    // The order matters: 700 outgrows the room reserved after 2, 3 leaves most of the room for 700
    // unused, 0 is a batch with only a header, which is still accepted, and 5 then starts with no
    // room reserved.
    const std::vector<std::pair<int, std::string>> batches {{2, "a"}, {700, "b"}, {3, "c"}, {0, "d"}, {5, "e"}};
    for (const auto& [count, tag] : batches)
    {
        SCOPED_TRACE(tag);
        // The mock appends, so the previous round's events have to go first.
        m_posted.clear();
        ASSERT_EQ(call(handler, batchOf(count, tag)).status, 200);
        ASSERT_EQ(m_posted.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(m_posted[static_cast<std::size_t>(i)].event, tag + std::to_string(i));
        }
        // The line lacks "E ", so parsing throws before the size is stored and before the router
        // is called: the next round is still sized from this round's good batch, and m_posted does
        // not change.
        EXPECT_EQ(call(handler, H + "x\n").status, 400);
        EXPECT_EQ(m_posted.size(), static_cast<std::size_t>(count));
    }
}

// The workers read the events after the handler has returned, when the
// request's buffer holds the next request or is gone.
TEST_F(PushEventTest, EventsKeepTheirTextsAfterTheRequestGoes)
{
    const auto handler = api::event::handlers::pushEvent(m_router, nullptr, m_cache);
    // Held by pointer so that the request can be destroyed while its events live on.
    auto req = std::make_unique<httplib::Request>();
    req->method = "POST";
    req->path = "/events/enriched";
    req->body = H + "E one\nE two\n more\n";
    httplib::Response res;
    handler(*req, res);
    ASSERT_EQ(res.status, 200);
    // Whatever the request still holds is overwritten before it is freed, so an event viewing that
    // memory would show a changed text.
    std::fill(req->body.begin(), req->body.end(), 'x');
    req.reset();

    ASSERT_EQ(m_posted.size(), 2U);
    EXPECT_EQ(m_posted[0].event, "one");
    // The text stays until the batch's last event goes.
    m_posted.erase(m_posted.begin());
    // Erasing the first event dropped only its share of the header; the remaining share still
    // holds the text.
    EXPECT_EQ(m_posted[0].event, "two\nmore");
}

TEST_F(PushEventTest, RejectedBatchAnswers400AndQueuesNothing)
{
    const auto handler = api::event::handlers::pushEvent(m_router, m_dumper, m_cache);
    // The empty line is skipped, and the "X" after it is the violation. There is no line feed at
    // the end, so the dumper gets the body unshortened.
    const std::string body = H + "\nX two";
    EXPECT_CALL(*m_router, postEvents(_)).Times(0);
    // Rejected batches are dumped too, before any check.
    EXPECT_CALL(*m_dumper, dump(::testing::Matcher<std::string_view>(std::string_view(body))));

    ::testing::internal::CaptureStderr();
    // The handler is new and so is its throttle, which lets this first rejection through to the
    // log.
    const auto res = call(handler, body);
    const auto log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res.body, R"({"error":"NDJson parser error, Expected 'E ' at event start","code":400})");
    EXPECT_THAT(log,
                HasSubstr("[API::Event] Failed to parse request: 'NDJson parser error, Expected 'E ' at event start'"));

    EXPECT_TRUE(m_posted.empty());
}

TEST_F(PushEventTest, ABatchTheQueueCannotTakeIsRefusedWhole)
{
    struct Case
    {
        router::Admission admission;
        int status;
        // Empty stands for an absent header, since httplib returns an empty string for one that is
        // not set.
        const char* retryAfter;
        const char* body;
    };
    const std::vector<Case> cases {
        {router::Admission::QueueFull, 503, "1", R"({"error":"Event queue is full, retry later","code":503})"},
        {router::Admission::TooLarge, 413, "", R"({"error":"Batch holds more than the event queue takes","code":413})"},
    };
    // Both cases use one handler and therefore one throttle for refusals.
    const auto handler = api::event::handlers::pushEvent(m_router, nullptr, m_cache);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        m_admission = c.admission;
        const auto received = eventtest::counter("server.events.received");
        const auto refused = eventtest::counter("server.events.refused");
        ::testing::internal::CaptureStderr();
        const auto res = call(handler, H + "E one\nE two\nE three\n");
        const auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.get_header_value("Retry-After"), c.retryAfter);
        EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(res.body, c.body);
        EXPECT_TRUE(m_posted.empty());
        EXPECT_EQ(eventtest::counter("server.events.received"), received);
        // A refusal counts each event of the batch, here three, not one per request.
        EXPECT_EQ(eventtest::counter("server.events.refused") - refused, 3U);
        // The second refusal falls within the same minute as the first and is not logged, so only
        // the first case can check the text.
        if (c.admission == router::Admission::QueueFull)
        {
            EXPECT_THAT(log, HasSubstr("[API::Event] Batch refused: 'Event queue is full, retry later'"));
        }
    }
    // The same batch again once there is room: taken whole, in order.
    m_admission = router::Admission::Queued;
    EXPECT_EQ(call(handler, H + "E one\nE two\nE three\n").status, 200);
    // Exactly three: the two refused attempts left nothing behind.
    ASSERT_EQ(m_posted.size(), 3U);
    EXPECT_EQ(m_posted[2].event, "three");
}

TEST_F(PushEventTest, MissingServices)
{
    {
        // Without a dumper the batch goes on; without a cache it is refused unwrapped.
        const auto handler = api::event::handlers::pushEvent(m_router, nullptr, nullptr);
        const auto res = call(handler, H + "E one\n");
        EXPECT_EQ(res.status, 400);
        // The cache is checked before the try block that adds "NDJson parser error, ", so this
        // message comes without that prefix.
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
        // This body is a fixed string with spaces after the colons, unlike the ones built through
        // the JSON class.
        EXPECT_EQ(res.body, "{\"error\": \"Internal server error\", \"code\": 500}");
        EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
        EXPECT_THAT(log, HasSubstr("[API::Event] Received request but orchestrator is not available"));
        // The handler returns before it takes the body, so the bytes are not counted.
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
        // The client below runs on this same thread, so start has to return while the server goes
        // on serving.
        server.start(socket, true);

        httplib::Client client(socket.string());
        // Without this, httplib would treat the socket's path as a host name to resolve.
        client.set_address_family(AF_UNIX);
        const auto ok = client.Post("/events/enriched", H + "E a\n b\nE c\n", "application/x-ndjson");
        // The result is empty when the transport fails, so it is checked before it is
        // dereferenced.
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        EXPECT_EQ(ok->body, "");

        m_admission = router::Admission::QueueFull;
        const auto full = client.Post("/events/enriched", H + "E d\n", "application/x-ndjson");
        ASSERT_TRUE(full);
        EXPECT_EQ(full->status, 503);
        EXPECT_EQ(full->get_header_value("Retry-After"), "1");
        m_admission = router::Admission::Queued;

        // With no header line, "E a" is read as the header and fails on its first letter. The
        // handler never looks at the content type.
        const auto refused = client.Post("/events/enriched", "E a\n", "text/plain");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(refused->body, R"({"error":"NDJson parser error, Invalid header format, expected 'H {json}'","code":400})");
        // Stopped before m_posted is examined, as the handler fills it from the server's side.
        server.stop();
    }
    // Only the first request's events are here; the refused and the malformed batch added none.
    ASSERT_EQ(m_posted.size(), 2U);
    EXPECT_EQ(m_posted[0].event, "a\nb");
    EXPECT_EQ(m_posted[1].event, "c");
}
} // namespace
