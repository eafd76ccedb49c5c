// Tests of the event dispatcher against a stand-in ingest socket: one agent per post,
// drops and back-off while the engine is away, busy and too-large answers, the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>
#include <httplib.h>

#include <portald/agent_status/agent_meta.h>
#include <portald/intake/dispatcher.h>
#include <testkit/fullBacklog.hpp>

#include "portaldFixture.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// The engine's ingest endpoint as the daemon sees it: POST bodies over a Unix socket.
class Receiver
{
public:
    // Returns only once the server is running, so a dispatch made on the next line of a test finds
    // a listener and isn't counted as an outage.
    explicit Receiver(const std::string& path)
        : m_path(path)
    {
        m_server.set_address_family(AF_UNIX);
        // One request per connection, so that stopping waits for no idle connection.
        m_server.set_keep_alive_max_count(1);
        m_server.Post("/events/enriched",
                      [this](const httplib::Request& request, httplib::Response& response)
                      {
                          // Held to the end of the handler, so whoever sees a body through
                          // bodies() also finds its events already added to taken().
                          std::lock_guard<std::mutex> locked(m_lock);
                          m_bodies.push_back(request.body);
                          m_types.push_back(request.get_header_value("Content-Type"));
                          // Order matters here: the size check overrides the configured status,
                          // and what follows looks at the result. With a limit of 3, a body of 10
                          // events gets 413 even while the status is 200, and none of its events
                          // count as taken.
                          response.status = m_status.load();
                          // As the engine answers a batch larger than its queue.
                          if (m_limit != 0 && events(request.body) > m_limit)
                          {
                              response.status = 413;
                          }
                          if (!m_retryAfter.empty() && response.status == 503)
                          {
                              response.set_header("Retry-After", m_retryAfter);
                          }
                          m_taken += response.status == 200 ? events(request.body) : 0;
                      });
        // A socket file left at the path would make the bind fail. The port plays no part in a
        // Unix socket address.
        std::filesystem::remove(path);
        EXPECT_TRUE(m_server.bind_to_port(path, 80));
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // The thread may not have reached its listening loop yet. Waiting for it also keeps the
        // destructor's stop() from coming before the loop has begun.
        while (!m_server.is_running())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Stopping makes listen_after_bind return, which lets the join finish. The path goes last, so
    // that later posts find no socket there and another Receiver can bind it.
    ~Receiver()
    {
        m_server.stop();
        m_thread.join();
        std::filesystem::remove(m_path);
    }
    // Hands out a copy made under the lock, since the server may append to the vector while a test
    // is still reading.
    std::vector<std::string> bodies()
    {
        std::lock_guard<std::mutex> locked(m_lock);
        return m_bodies;
    }
    std::vector<std::string> types()
    {
        std::lock_guard<std::mutex> locked(m_lock);
        return m_types;
    }
    void answer(int status) { m_status = status; }
    // Bodies of more events are refused as too large.
    void limit(size_t events) { m_limit = events; }
    void retryAfter(const std::string& seconds) { m_retryAfter = seconds; }
    // Events of the bodies answered 200.
    size_t taken() const { return m_taken; }
    // Counts event starts. The header line comes first, so even the first event has a newline
    // before its "E ". Continuation lines begin with a space and don't match: "H {}\nE a\n b\nE
    // c\n" gives 2.
    static size_t events(const std::string& body)
    {
        size_t count = 0;
        for (size_t at = body.find("\nE "); at != std::string::npos; at = body.find("\nE ", at + 1))
        {
            ++count;
        }
        return count;
    }

private:
    std::string m_path;
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_types;
    // Atomic, as are the two counters below, because the test thread and the server's handler both
    // use them while the server runs.
    std::atomic<int> m_status {200};
    // Zero means no limit.
    std::atomic<size_t> m_limit {0};
    std::atomic<size_t> m_taken {0};
    std::string m_retryAfter;
};

// The dispatcher's millisecond clock. It moves only when a test or fakeSleep moves it and isn't
// set back between tests, so tests compare differences and not absolute values.
int64_t g_ms = 1000000;
int64_t fakeMs()
{
    return g_ms;
}
// Returns at once and moves the clock instead, so a back-off of 30 s takes no real time and ends
// exactly when it should.
void fakeSleep(int64_t ms)
{
    g_ms += ms;
}

// Fixture that drives the dispatcher by hand: a test queues events, runs single turns with
// TEST_rem_dispatch_once on its own thread, and then looks at the Receiver's bodies, the captured
// log and the failure count. Without a Receiver nothing listens on m_socket, which is how a test
// plays an absent engine.
class Dispatcher : public PortaldHome
{
protected:
    batch_queue* m_events = nullptr;
    std::string m_socket;

    void SetUp() override
    {
        // Must come first, as the socket path below is built from m_dir.
        PortaldHome::SetUp();
        // SetUp runs for each test, but the metadata store is to be initialised once per process;
        // the static's initialiser takes care of that.
        static const bool once = []
        {
            agent_metadata_init();
            return true;
        }();
        (void)once;
        m_socket = (m_dir / "queue/sockets/engine-ingest-http.sock").string();
        TEST_rem_dispatch_set_socket(m_socket.c_str());
        const kelto_clock_t clock {nullptr, fakeMs, fakeSleep};
        TEST_rem_dispatch_set_clock(&clock);
        m_events = batch_queue_init(1000);
        // Both callbacks must be in place before the first event is queued: one releases an event,
        // the other tells its size.
        batch_queue_set_dispose(m_events, event_item_free);
        batch_queue_set_get_item_bytes(m_events, event_item_bytes);
        TEST_rem_dispatch_reset();
        // Tests point these globals at string literals, so they are cleared to keep one test's
        // names out of the next one's headers.
        portald_cluster_name = nullptr;
        portald_node_name = nullptr;
    }
    void TearDown() override
    {
        batch_queue_free(m_events);
        TEST_rem_dispatch_reset();
        TEST_rem_dispatch_set_socket(nullptr);
        TEST_rem_dispatch_set_clock(nullptr);
        PortaldHome::TearDown();
    }
    // The event and its text come from malloc and strdup because the queue's dispose callback,
    // event_item_free, releases them. The agent ID is the queue key by which events are batched.
    // The size leaves out the terminating null, so an empty text is an event of size 0.
    void enqueue(const char* agent, const std::string& text)
    {
        auto* event = static_cast<rem_event_t*>(malloc(sizeof(rem_event_t)));
        event->data = strdup(text.c_str());
        event->size = text.size();
        ASSERT_EQ(batch_queue_enqueue_ex(m_events, agent, event), 0);
    }
    // Gives the agent an entry from which the header's fields are filled. An agent that was never
    // cached gets a header with little more than its ID. Null groups leave the entry's groups
    // untouched.
    void cache(const char* agent, const char* platform, const char* groups)
    {
        agent_os_data_t os {};
        os.os_name = const_cast<char*>("Ubuntu");
        os.os_version = const_cast<char*>("22.04");
        os.os_platform = const_cast<char*>(platform);
        os.os_arch = const_cast<char*>("x86_64");
        os.hostname = const_cast<char*>("host-a");
        agent_info_data_t info {};
        info.osd = &os;
        info.version = const_cast<char*>("v4.9.0");
        ASSERT_EQ(agent_meta_upsert(agent, agent_meta_from_agent_info(agent, "web", &info)), 0);
        if (groups != nullptr)
        {
            ASSERT_EQ(agent_meta_set_groups(agent, groups), 0);
        }
    }
    // Reads metrics.messages.received_breakdown.events_failed from the daemon's state report, so
    // the tests check the figure as it is published. The number is taken out before the tree that
    // holds it is deleted.
    double failed()
    {
        cJSON* state = rem_create_state_json();
        const cJSON* received = cJSON_GetObjectItem(
            cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "messages"), "received_breakdown");
        const double value = cJSON_GetObjectItem(received, "events_failed")->valuedouble;
        cJSON_Delete(state);
        return value;
    }
};

// A turn takes the events of one agent, even when another agent's event lies between them: the
// first turn sends the three of 001 and the second the one of 002.
TEST_F(Dispatcher, EachPostCarriesOneAgentBehindOneHeader)
{
    Receiver receiver(m_socket);
    // The empty names in the group list must vanish, leaving ["a","b"], and "darwin" must yield
    // the type "macos".
    cache("001", "darwin", ",a,,b,");
    portald_cluster_name = const_cast<char*>("kelto");
    // A node called "undefined" must not appear in the header, which is why the expected cluster
    // object holds a name alone.
    portald_node_name = const_cast<char*>("undefined");
    // The four texts cover the framing: an inner newline gets a space after it, a final newline
    // stays and shows as an empty line, and an empty text still makes an "E " line.
    enqueue("001", "first\nsecond line");
    enqueue("002", "from db");
    enqueue("001", "ends in a newline\n");
    enqueue("001", "");
    TEST_rem_dispatch_once(m_events);
    TEST_rem_dispatch_once(m_events);
    EXPECT_THAT(receiver.bodies(),
                ElementsAre("H {\"kelto\":{\"agent\":{\"host\":{\"os\":{\"name\":\"Ubuntu\",\"version\":\"22.04\","
                            "\"platform\":\"darwin\",\"type\":\"macos\"},\"architecture\":\"x86_64\",\"hostname\":"
                            "\"host-a\"},\"id\":\"001\",\"name\":\"web\",\"version\":\"v4.9.0\",\"groups\":[\"a\","
                            "\"b\"]},\"cluster\":{\"name\":\"kelto\"}}}\n"
                            "E first\n second line\nE ends in a newline\n\nE \n",
                            "H {\"kelto\":{\"agent\":{\"host\":{\"os\":{}},\"id\":\"002\"},\"cluster\":{\"name\":"
                            "\"kelto\"}}}\nE from db\n"));
    EXPECT_THAT(receiver.types(), ElementsAre("application/x-wev1", "application/x-wev1"));
}

TEST_F(Dispatcher, EventsWhileTheEngineIsDownAreDroppedCountedAndReported)
{
    // Two clocks are at work: this one, in seconds, dates the drop reports, while g_ms decides
    // when the next attempt is due.
    rem_set_now(500000);
    enqueue("001", "lost one");
    ::testing::internal::CaptureStderr();
    // No receiver: the client is made, the post fails.
    TEST_rem_dispatch_once(m_events);
    enqueue("001", "lost two");
    enqueue("002", "lost three");
    // The clock hasn't moved since the failed post, so both turns fall within the back-off. The
    // first drop brings the total to 2 with the failed body's event and is reported; the second
    // makes 3 and stays unreported until the recovery below.
    TEST_rem_dispatch_once(m_events); // before the next attempt: dropped
    TEST_rem_dispatch_once(m_events);
    const std::string offline = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(offline, HasSubstr("verdictd offline? POST failed (rc="));
    // The first drop is reported at once, with the failed body's event.
    EXPECT_THAT(offline, HasSubstr("Dropped 2 event(s) so far: unable to connect with verdictd."));
    EXPECT_EQ(failed(), 3.0) << "the failed body's event counts too";

    Receiver receiver(m_socket);
    // The first back-off is 1000 ms, so the next turn may post again.
    g_ms += 1000;
    rem_set_now(500000 + 7);
    enqueue("001", "delivered");
    ::testing::internal::CaptureStderr();
    TEST_rem_dispatch_once(m_events);
    const std::string recovered = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(receiver.bodies().size(), 1u);
    // Only the drop since the last report is named, over the 7 seconds by which the other clock
    // moved.
    EXPECT_THAT(recovered, HasSubstr("Dropped 1 event(s) in the last 7 s: unable to connect with verdictd."));
}

TEST_F(Dispatcher, AnErrorStatusIsAFailureAndTheWarningComesOncePerOutage)
{
    Receiver receiver(m_socket);
    receiver.answer(500);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
    {
        enqueue("001", "event");
        TEST_rem_dispatch_once(m_events); // posts and fails
        // The cap is 30 s, so 60 s makes each round a real post and not a drop. That is why three
        // bodies arrive and three failures are counted.
        g_ms += 60000;               // past any back-off
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(receiver.bodies().size(), 3u);
    // Searching from both ends finds the same position when there is no second warning.
    EXPECT_EQ(log.find("verdictd offline?"), log.rfind("verdictd offline?")) << log;
    EXPECT_EQ(failed(), 3.0);
}

TEST_F(Dispatcher, BackOffDoublesToItsCapAndStartsAgainAfterAPostIsTaken)
{
    Receiver receiver(m_socket);
    receiver.answer(500);
    ::testing::internal::CaptureStderr();
    enqueue("001", "first");
    TEST_rem_dispatch_once(m_events);
    ASSERT_EQ(receiver.bodies().size(), 1u);
    // Before each attempt is due its events are dropped; at the due time a new client posts.
    const auto waitsFor = [&](int64_t expected)
    {
        const int64_t failedAt = g_ms;
        const auto posted = receiver.bodies().size();
        g_ms = failedAt + expected - 1;
        enqueue("001", "early");
        TEST_rem_dispatch_once(m_events);
        const bool early = receiver.bodies().size() != posted;
        g_ms = failedAt + expected;
        enqueue("001", "due");
        TEST_rem_dispatch_once(m_events);
        return !early && receiver.bodies().size() == posted + 1;
    };
    // Doubling 16000 would give 32000, which the cap cuts to 30000; the repeated value shows that
    // the wait stays there.
    for (const int64_t expected : {1000, 2000, 4000, 8000, 16000, 30000, 30000})
    {
        EXPECT_TRUE(waitsFor(expected)) << expected;
    }
    receiver.answer(200);
    // The last post of the loop failed too, so its 30 s wait has to pass before this one can be
    // taken.
    g_ms += 30000;
    enqueue("001", "taken");
    TEST_rem_dispatch_once(m_events);
    receiver.answer(500);
    // Posted without moving the clock: after a taken post there is no wait left. This failure must
    // then start again at 1000 ms.
    enqueue("001", "fails again");
    TEST_rem_dispatch_once(m_events);
    EXPECT_TRUE(waitsFor(1000)) << "a taken post ends the series";
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Dispatcher, ABatchTheEngineRefusesIsSentAgainWholeAndOnce)
{
    Receiver receiver(m_socket);
    receiver.answer(503);
    enqueue("001", "one");
    enqueue("001", "two");
    enqueue("002", "other agent");
    ::testing::internal::CaptureStderr();
    std::vector<int64_t> sentAt;
    // A turn may only wait and send nothing, so the loop counts bodies and not turns. The limit of
    // 40 ends the test if the bodies never come.
    for (int turn = 0; turn < 40 && receiver.bodies().size() < 4; ++turn)
    {
        const auto before = receiver.bodies().size();
        TEST_rem_dispatch_once(m_events); // the fake sleep moves the clock to the next attempt
        if (receiver.bodies().size() != before)
        {
            // Read right after the turn that posted, so the differences between entries are the
            // waits between attempts.
            sentAt.push_back(g_ms);
        }
    }
    receiver.answer(200);
    // The held body once its wait is over, then the other agent's.
    for (int turn = 0; turn < 5 && receiver.bodies().size() < 6; ++turn)
    {
        TEST_rem_dispatch_once(m_events);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();

    const auto bodies = receiver.bodies();
    ASSERT_EQ(bodies.size(), 6u);
    // Bodies 0 to 3 were refused with 503 and body 4 was taken; all five must be identical. Body 5
    // is the other agent's, which had to wait behind the held one.
    for (size_t i = 1; i < 5; ++i)
    {
        EXPECT_EQ(bodies[i], bodies[0]) << "the same body, nothing newer in it";
    }
    EXPECT_THAT(bodies[0], HasSubstr("\nE one\nE two\n"));
    EXPECT_THAT(bodies[5], HasSubstr("E other agent"));
    ASSERT_EQ(sentAt.size(), 4u);
    EXPECT_EQ(sentAt[1] - sentAt[0], 1000);
    EXPECT_EQ(sentAt[2] - sentAt[1], 2000);
    EXPECT_EQ(sentAt[3] - sentAt[2], 4000);
    EXPECT_EQ(failed(), 0.0) << "nothing lost";
    EXPECT_EQ(log.find("verdictd busy?"), log.rfind("verdictd busy?")) << log;
    EXPECT_THAT(log, HasSubstr("Keeping 2 event(s) to send them again."));
}

TEST_F(Dispatcher, ABodyLargerThanTheEngineTakesGoesInPartsThatFit)
{
    Receiver receiver(m_socket);
    receiver.limit(3);
    std::vector<std::string> sent;
    for (int i = 0; i < 10; ++i)
    {
        // The fifth event has a second line that starts with "E". Cutting the body into parts must
        // not mistake that line for a new event.
        sent.push_back("web " + std::to_string(i) + (i == 4 ? "\nE-like continuation" : ""));
        enqueue("001", sent.back());
    }
    enqueue("002", "db 0");
    // Turns until this many events were taken (an empty queue would hold a turn).
    const auto dispatchUntil = [&](size_t events)
    {
        for (int turn = 0; turn < 40 && receiver.taken() < events; ++turn)
        {
            TEST_rem_dispatch_once(m_events);
        }
    };
    ::testing::internal::CaptureStderr();
    // Ten events of 001 and one of 002.
    dispatchUntil(11);
    // Once the engine's size is known, later bodies are cut before they are sent.
    for (int i = 10; i < 17; ++i)
    {
        sent.push_back("web " + std::to_string(i));
        enqueue("001", sent.back());
    }
    // The 11 events from before and the 7 just queued. Seven is again more than the limit of 3, so
    // a dispatcher that forgot the size would be refused once more.
    dispatchUntil(18);
    const std::string log = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> web;
    std::vector<std::string> db;
    size_t refused = 0;
    size_t refusedLater = 0;
    for (const std::string& body : receiver.bodies())
    {
        // Refused bodies are counted and skipped, as their events come again in the parts. "web
        // 10" opens the second round, so finding it in a refused body would mean that the learned
        // size was not used.
        if (Receiver::events(body) > 3)
        {
            ++refused;
            refusedLater += body.find("web 10") != std::string::npos ? 1 : 0;
            continue;
        }
        ASSERT_EQ(body.rfind("H {", 0), 0u) << "every part behind the header";
        std::vector<std::string>& into = body.find("\"id\":\"001\"") != std::string::npos ? web : db;
        // Undoes the framing. A text starts 3 characters after its newline and ends at the next
        // event's newline, or before the body's last character. In "H {}\nE a\nE b\n" the matches
        // are at 4 and 8: the first text is 1 character from 7, the second 1 character from 11.
        for (size_t at = body.find("\nE "); at != std::string::npos;)
        {
            const size_t next = body.find("\nE ", at + 1);
            std::string text = body.substr(at + 3, (next == std::string::npos ? body.size() - 1 : next) - at - 3);
            for (size_t nl = text.find("\n "); nl != std::string::npos; nl = text.find("\n ", nl + 1))
            {
                // Takes out the space added after an inner newline, so that the text can be
                // compared with what was queued.
                text.erase(nl + 1, 1);
            }
            into.push_back(text);
            at = next;
        }
    }
    EXPECT_EQ(web, sent) << "every event once, in order";
    EXPECT_THAT(db, ElementsAre("db 0")) << "the other agent loses nothing";
    EXPECT_GE(refused, 1u);
    EXPECT_EQ(refusedLater, 0u);
    EXPECT_EQ(failed(), 0.0);
    EXPECT_THAT(log, HasSubstr("verdictd refused a body of 10 event(s) as larger than its queue takes (http=413)"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("offline")));
}

TEST_F(Dispatcher, ABusyEngineIsAskedAgainWhenItsRetryAfterSays)
{
    struct Case
    {
        const char* retryAfter;
        int64_t wait;
    };
    // Its own back-off would be 1, 2, 4 s; a Retry-After beyond the back-off's cap is cut to it.
    for (const Case& c : {Case {"1", 1000}, Case {"120", 30000}})
    {
        // Each case starts without the waits and back-off of the one before.
        TEST_rem_dispatch_reset();
        Receiver receiver(m_socket);
        receiver.answer(503);
        receiver.retryAfter(c.retryAfter);
        enqueue("001", "kept");
        ::testing::internal::CaptureStderr();
        std::vector<int64_t> sentAt;
        for (int turn = 0; turn < 20 && sentAt.size() < 4; ++turn)
        {
            const auto before = receiver.bodies().size();
            TEST_rem_dispatch_once(m_events);
            if (receiver.bodies().size() != before)
            {
                sentAt.push_back(g_ms);
            }
        }
        receiver.answer(200);
        // The fifth post is taken, which leaves nothing held or queued for the next case.
        for (int turn = 0; turn < 3 && receiver.bodies().size() < 5; ++turn)
        {
            TEST_rem_dispatch_once(m_events);
        }
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(sentAt.size(), 4u) << c.retryAfter;
        for (size_t i = 1; i < sentAt.size(); ++i)
        {
            EXPECT_EQ(sentAt[i] - sentAt[i - 1], c.wait) << c.retryAfter;
        }
        EXPECT_EQ(receiver.bodies().size(), 5u);
        EXPECT_EQ(failed(), 0.0);
    }
}

TEST_F(Dispatcher, AnEngineWhoseBacklogIsFullIsBusyNotOfflineAndLosesNothing)
{
    // Held by pointer so that it can be ended in mid-test, before the Receiver takes over the same
    // path.
    auto full = std::make_unique<testkit::FullBacklog>(m_socket);
    enqueue("001", "one");
    enqueue("001", "two");
    ::testing::internal::CaptureStderr();
    TEST_rem_dispatch_once(m_events);
    // Arriving while the engine is busy: it waits in the queue, it is not dropped.
    enqueue("002", "meanwhile");
    // A wait, then the held body again: still busy.
    for (int turn = 0; turn < 2; ++turn)
    {
        TEST_rem_dispatch_once(m_events);
    }
    EXPECT_EQ(failed(), 0.0);
    full.reset();
    Receiver receiver(m_socket);
    // Three events are expected: the two held ones in one body, then the one that arrived
    // meanwhile.
    for (int turn = 0; turn < 10 && receiver.taken() < 3; ++turn)
    {
        TEST_rem_dispatch_once(m_events);
    }
    // Asks for the drop report, so that a drop not yet logged would show up in the check for
    // "Dropped" below.
    rem_dispatch_report_drops(1);
    const std::string log = ::testing::internal::GetCapturedStderr();

    const auto bodies = receiver.bodies();
    ASSERT_EQ(bodies.size(), 2u) << log;
    EXPECT_THAT(bodies[0], HasSubstr("\nE one\nE two\n"));
    EXPECT_THAT(bodies[1], HasSubstr("\nE meanwhile\n"));
    EXPECT_EQ(failed(), 0.0) << "nothing lost";
    EXPECT_THAT(log, HasSubstr("verdictd busy: its socket's backlog is full. Keeping 2 event(s) to send them again."));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("offline")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Dropped")));
}

TEST_F(Dispatcher, AStopForwardsWhatIsHeldAndQueuedAndCountsWhatItCannot)
{
    struct Case
    {
        const char* name;
        // The engine takes batches again after the first refusal.
        bool recovers;
        // Events the stop can't forward: none, or the two held and the one queued.
        size_t left;
    };
    for (const Case& c : {Case {"busy, then taking", true, 0}, Case {"busy to the end", false, 3}})
    {
        SCOPED_TRACE(c.name);
        TEST_rem_dispatch_reset();
        Receiver receiver(m_socket);
        receiver.answer(503);
        receiver.retryAfter("1");
        enqueue("001", "held one");
        enqueue("001", "held two");
        ::testing::internal::CaptureStderr();
        // This post is refused with 503, so the dispatcher now holds the body of two events.
        TEST_rem_dispatch_once(m_events);
        // Queued behind the held body when the stop comes.
        enqueue("002", "queued");
        if (c.recovers)
        {
            receiver.answer(200);
        }
        const double failedBefore = failed();
        // The stop gets 10 s of the fake clock. While the engine is busy the waits use that time
        // up without real delay, so the call returns with the number of events still unsent.
        EXPECT_EQ(rem_dispatch_drain(m_events, g_ms + 10000, 0), c.left);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed() - failedBefore, static_cast<double>(c.left));
        EXPECT_EQ(receiver.taken(), 3 - c.left);
        // Holds in both cases: events that couldn't be forwarded are removed and counted as
        // failed, not left in the queue.
        EXPECT_TRUE(batch_queue_empty(m_events));
        if (c.left == 0)
        {
            EXPECT_THAT(log, ::testing::Not(HasSubstr("not forwarded")));
        }
        else
        {
            EXPECT_THAT(log, HasSubstr("Stopping with 3 event(s) not forwarded to verdictd: they are lost."));
        }
    }
}

TEST(PlatformFamily, MapsPlatformsToTheirFamily)
{
    EXPECT_STREQ(platform_family_type("windows"), "windows");
    EXPECT_STREQ(platform_family_type("darwin"), "macos");
    for (const char* unix : {"bsd", "unix", "Unix"})
    {
        EXPECT_STREQ(platform_family_type(unix), "unix");
    }
    // A distribution's name maps to "linux", while a null platform gives null and no family at
    // all.
    EXPECT_STREQ(platform_family_type("ubuntu"), "linux");
    EXPECT_EQ(platform_family_type(nullptr), nullptr);
}

TEST(Bulk, GrowsFromItsFirstCapacityByDoubling)
{
    bulk_t bulk {};
    // No capacity is asked for, so the first append picks it: 4096 for a single byte.
    bulk_init(&bulk, 0);
    ASSERT_EQ(bulk_append(&bulk, "x", 1), 0);
    EXPECT_EQ(bulk.cap, 4096u);
    const std::string big(9000, 'y');
    ASSERT_EQ(bulk_append_fmt(&bulk, "%s", big.c_str()), 0);
    // 1 + 9000 bytes don't fit in 4096 or in 8192, so the capacity doubles twice.
    EXPECT_EQ(bulk.cap, 16384u);
    EXPECT_EQ(bulk.len, 9001u);
    bulk_free(&bulk);
    bulk_init(&bulk, 5000);
    // A requested capacity is rounded up along the same series: 5000 lies between 4096 and 8192.
    EXPECT_EQ(bulk.cap, 8192u);
    bulk_free(&bulk);
}
} // namespace
