// Tests of TaskClient against a stand-in job registry socket: bodies, answers, limits,
// a full queue, the stop, and fetches skipped while the registry's ticket stays.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <portald/control/taskClient.hpp>
#include <portald/downstream/downstreamConfig.hpp>
#include <portald/downstream/iDownstreamClient.hpp>
#include <portald/testsupport/fakeUdsPeer.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

#include "controlTestSupport.hpp"

namespace portald::control
{
namespace
{
using namespace std::chrono_literals;
using testsupport::FakeUdsAnswer;
using testsupport::FakeUdsPeer;
using Outcome = std::pair<SocketError, std::vector<Task>>;

// Drives a TaskClient against fake job registry sockets, to check the request bodies, how answers
// map to SocketError, the queue's limits and the fetches saved by a ticket. TaskClientTest scripts
// fixed answers, and its fetch turns the asynchronous call into a blocking one.
// TaskClientTicketTest serves from TicketRegistry, a small model whose ticket moves with each
// created task, and counts the requests that reach it. The last test swaps the transport for one
// that never calls back. Clients belong to the test bodies, so the fixtures' sockets and metrics
// outlive them.
class TaskClientTest : public ::testing::Test
{
protected:
    std::unique_ptr<TaskClient> makeClient(unsigned concurrency = 1, unsigned deadlineMs = 1000, unsigned maxQueue = 100)
    {
        return std::make_unique<TaskClient>(socketPath, concurrency, deadlineMs, maxQueue, metrics.metrics);
    }

    void answer(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        // Captures by value, because the script is used long after this call's arguments are gone.
        registry.setScript([=](const auto&) { return FakeUdsAnswer {status, body, delay}; });
    }

    Outcome fetch(TaskClient& client, unsigned agentId = 1)
    {
        test::Outcomes<Outcome> outcomes;
        client.getPendingTasks(agentId, [&](SocketError e, std::vector<Task> tasks) { outcomes.add({e, tasks}); });
        EXPECT_TRUE(outcomes.waitFor(1));
        // at() throws if no outcome came, which ends the test; ASSERT_TRUE cannot be used in a
        // function that returns a value.
        return outcomes.values().at(0);
    }

    testsupport::TemporaryDirectory home {"task-client"};
    std::string socketPath {home / "task-http.sock"};
    FakeUdsPeer registry {socketPath, kelto::uds_http::Method::POST, "/v1/tasks/pending",
                          [](const auto&) { return FakeUdsAnswer {200, R"({"tasks":[]})"}; }};
    test::MetricsFixture metrics;
};

TEST_F(TaskClientTest, RequestBodies)
{
    auto client = makeClient();
    fetch(*client, 7);
    fetch(*client, 4294967295U);
    fetch(*client, 1234);
    const auto requests = registry.requests();
    ASSERT_EQ(requests.size(), 3U);
    // The id is sent as a string, padded with zeros to three digits: 7 becomes "007", while longer
    // ids stay as they are.
    EXPECT_EQ(requests[0].body, R"({"agent_id":"007"})");
    EXPECT_EQ(requests[1].body, R"({"agent_id":"4294967295"})");
    EXPECT_EQ(requests[2].body, R"({"agent_id":"1234"})");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
}

TEST_F(TaskClientTest, Answers)
{
    struct Case
    {
        int status;
        std::string body;
        SocketError error;
        std::size_t tasks;
    };
    // Missing tasks, or tasks that are not an array, read as none, and an empty object counts as a
    // task. An "error" key spoils the answer even with tasks beside it, as does an element that is
    // not an object, a task_id that is not a string, or a status outside the 2xx codes tried here.
    const std::vector<Case> cases {
        {200, R"({"tasks":[]})", SocketError::Ok, 0},
        {200, "{}", SocketError::Ok, 0},
        {200, "[]", SocketError::Ok, 0},
        {200, R"({"tasks":{}})", SocketError::Ok, 0},
        {200, R"({"tasks":[{}]})", SocketError::Ok, 1},
        {204, R"({"tasks":[{},{}]})", SocketError::Ok, 2},
        {200, R"({"error":"x","tasks":[{}]})", SocketError::InvalidResponse, 0},
        {200, R"({"tasks":[1]})", SocketError::InvalidResponse, 0},
        {200, R"({"tasks":[{"task_id":5}]})", SocketError::InvalidResponse, 0},
        {200, "not json", SocketError::InvalidResponse, 0},
        {404, R"({"tasks":[]})", SocketError::InvalidResponse, 0},
        {500, "{}", SocketError::InvalidResponse, 0},
    };
    auto client = makeClient();
    for (const auto& c : cases)
    {
        answer(c.status, c.body);
        const auto [error, tasks] = fetch(*client);
        EXPECT_EQ(error, c.error) << c.status << " " << c.body;
        EXPECT_EQ(tasks.size(), c.tasks) << c.body;
    }
    // Six of the twelve cases end in Ok and six in InvalidResponse, so a fetch adds to one of the
    // two counters and never to both.
    EXPECT_EQ(metrics.metrics.taskFetch->get(), 6U);
    EXPECT_EQ(metrics.metrics.taskFetchError->get(), 6U);
}

TEST_F(TaskClientTest, TasksInOrderWithPayloads)
{
    // The second task has neither type nor payload, which must come out as an empty string and a
    // JSON null. The unknown key in the first is ignored.
    answer(200, R"({"tasks":[{"task_id":"a","task_type":"upgrade","payload":{"v":1},"extra":1},{"task_id":"b"}]})");
    auto client = makeClient();
    const auto [error, tasks] = fetch(*client);
    ASSERT_EQ(error, SocketError::Ok);
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[0].taskId, "a");
    EXPECT_EQ(tasks[0].taskType, "upgrade");
    EXPECT_EQ(tasks[0].payload.dump(), R"({"v":1})");
    EXPECT_EQ(tasks[1].taskId, "b");
    EXPECT_EQ(tasks[1].taskType, "");
    EXPECT_TRUE(tasks[1].payload.is_null());
}

TEST_F(TaskClientTest, TooLargeSlowAndMissing)
{
    // A deadline that the 10 MiB answer meets even on a loaded machine, then a short one.
    auto patient = makeClient(1, 10000);
    // Valid JSON with an empty task list, so nothing but its size, just over 10 MiB, can make the
    // fetch fail.
    answer(200, R"({"tasks":[],"pad":")" + std::string(10 * 1024 * 1024, 'x') + "\"}");
    EXPECT_EQ(fetch(*patient).first, SocketError::IoError);
    auto client = makeClient(1, 300);
    answer(200, "{}", 800ms);
    EXPECT_EQ(fetch(*client).first, SocketError::Timeout);

    // A socket that does not exist is an IoError, which sets it apart from the Timeout of a
    // registry that is merely slow.
    testsupport::TemporaryDirectory empty {"task-client"};
    TaskClient missing(empty / "absent.sock", 1, 300, 100, metrics.metrics);
    EXPECT_EQ(fetch(missing).first, SocketError::IoError);
}

TEST_F(TaskClientTest, FullQueueIsRefusedAtOnce)
{
    answer(200, "{}", 400ms);
    auto client = makeClient(1, 2000, 1);
    test::Outcomes<SocketError> outcomes;
    const auto record = [&](SocketError e, std::vector<Task>) { outcomes.add(e); };
    client->getPendingTasks(1, record);
    // Once the registry has the first request, it holds the only slot for running ones. The second
    // then fills the queue of one and the third is refused.
    while (registry.requests().empty())
    {
        std::this_thread::sleep_for(5ms);
    }
    client->getPendingTasks(2, record);
    client->getPendingTasks(3, record);
    // The limit is well below the 400 ms that answers take, so only the refusal can arrive in
    // time.
    ASSERT_TRUE(outcomes.waitFor(1, 100ms));
    EXPECT_EQ(outcomes.values()[0], SocketError::QueueFull);
    ASSERT_TRUE(outcomes.waitFor(3));
    EXPECT_THAT(outcomes.values(), ::testing::ElementsAre(SocketError::QueueFull, SocketError::Ok, SocketError::Ok));
}

TEST_F(TaskClientTest, StopAnswersQueuedAndLaterRequests)
{
    // The delay keeps the first answer from arriving before stop() is called, so that request too
    // ends as Stopped.
    answer(200, "{}", 300ms);
    auto client = makeClient(1, 2000);
    // Written by callbacks without a lock, and therefore read only after client.reset(). Each
    // request must be called back exactly once, including the one made after the stop.
    std::vector<int> calls(4, 0);
    std::vector<SocketError> errors(4, SocketError::Ok);
    for (int i = 0; i < 3; ++i)
    {
        client->getPendingTasks(1,
                                [&, i](SocketError e, std::vector<Task>)
                                {
                                    ++calls[i];
                                    errors[i] = e;
                                });
    }
    client->stop();
    client->getPendingTasks(1,
                            [&](SocketError e, std::vector<Task>)
                            {
                                ++calls[3];
                                errors[3] = e;
                            });
    client.reset();
    EXPECT_THAT(calls, ::testing::ElementsAre(1, 1, 1, 1));
    EXPECT_THAT(errors, ::testing::Each(SocketError::Stopped));
}

// The job registry as the ticket concerns it: tasks taken by the polls, a ticket that creations move.
class TicketRegistry
{
public:
    // How the ticket request is answered; the registry's own ticket when empty.
    void answerTicketWith(FakeUdsAnswer answer)
    {
        std::lock_guard lock(m_mutex);
        m_ticketAnswer = std::move(answer);
    }

    // Only creation moves the ticket. Handing tasks out leaves it as it was, so a poll that
    // empties an agent's list does not look like news to the others.
    void createTask(const std::string& agent, const std::string& taskId)
    {
        std::lock_guard lock(m_mutex);
        m_tasks[agent].push_back(taskId);
        ++m_ticket;
    }

    FakeUdsAnswer serve(const kelto::uds_http::HttpRequest& request)
    {
        std::lock_guard lock(m_mutex);
        // Taken under the same lock as the tasks below, so the ticket in an answer matches the
        // very state the tasks were read from.
        const auto stamp = "start-" + std::to_string(m_ticket);
        if (request.target == "/v1/tasks/pending/ticket")
        {
            return m_ticketAnswer ? *m_ticketAnswer : FakeUdsAnswer {200, R"({"ticket":")" + stamp + R"("})"};
        }
        // Ticket requests have returned above, so this counts fetches of tasks only.
        ++m_fetches;
        auto answer = nlohmann::json {{"tasks", nlohmann::json::array()}, {"ticket", stamp}};
        // An agent not seen before gets an empty list here. The key is the id as sent, padded,
        // which is why the tests create tasks for "001" and not for "1".
        auto& queued = m_tasks[nlohmann::json::parse(request.body).at("agent_id").get<std::string>()];
        for (const auto& taskId : queued)
        {
            answer["tasks"].push_back({{"task_id", taskId}, {"task_type", "upgrade"}});
        }
        // Each task is handed out once; the next fetch for the same agent finds nothing.
        queued.clear();
        return {200, answer.dump()};
    }

    int fetches()
    {
        std::lock_guard lock(m_mutex);
        return m_fetches;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_tasks;
    std::optional<FakeUdsAnswer> m_ticketAnswer;
    int m_ticket {0};
    int m_fetches {0};
};

class TaskClientTicketTest : public ::testing::Test
{
protected:
    std::unique_ptr<TaskClient> makeClient(unsigned ticketMaxAgeMs)
    {
        TaskClientSeams seams;
        seams.ticketMaxAgeMs = ticketMaxAgeMs;
        // Two requests may run at once, each with a deadline of 300 ms. Only the age up to which a
        // ticket is trusted varies between tests.
        return std::make_unique<TaskClient>(socketPath, 2, 300, 100, metrics.metrics, seams);
    }

    std::vector<std::string> taskIds(TaskClient& client, unsigned agentId)
    {
        test::Outcomes<Outcome> outcomes;
        client.getPendingTasks(agentId, [&](SocketError e, std::vector<Task> tasks) { outcomes.add({e, tasks}); });
        EXPECT_TRUE(outcomes.waitFor(1));
        const auto [error, tasks] = outcomes.values().at(0);
        // Without this check, an empty list after a failed fetch would look the same as an agent
        // without tasks.
        EXPECT_EQ(error, SocketError::Ok);
        std::vector<std::string> ids;
        for (const auto& task : tasks)
        {
            ids.push_back(task.taskId);
        }
        return ids;
    }

    int ticketReads()
    {
        const auto requests = peer.requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [](const auto& r) { return r.target == "/v1/tasks/pending/ticket"; }));
    }

    // Declared before the peer, whose handler uses it, so it is ready before the first request and
    // outlives the last one.
    TicketRegistry model;
    testsupport::TemporaryDirectory home {"task-client"};
    std::string socketPath {home / "task-http.sock"};
    FakeUdsPeer peer {socketPath, kelto::uds_http::Method::POST,
                      std::vector<std::string> {"/v1/tasks/pending", "/v1/tasks/pending/ticket"},
                      [this](const auto& request) { return model.serve(request); }};
    test::MetricsFixture metrics;
};

TEST_F(TaskClientTicketTest, NoFetchWhileTheTicketStays)
{
    // A minute is far longer than the test runs, so a ticket once read stays current throughout.
    auto client = makeClient(60000);
    EXPECT_TRUE(taskIds(*client, 1).empty());
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE(taskIds(*client, 1).empty());
    }
    // Twenty-one calls cost one fetch and one ticket read: after the first empty answer, the
    // others are answered without asking the registry.
    EXPECT_EQ(model.fetches(), 1);
    EXPECT_EQ(ticketReads(), 1);
    // An agent without an answer of its own yet is fetched for.
    model.createTask("002", "for-2");
    // The client still goes by the old ticket here, yet agent 2 gets its task. What is skipped is
    // decided for each agent, by whether that agent has had an empty answer.
    EXPECT_EQ(taskIds(*client, 2), std::vector<std::string> {"for-2"});
    EXPECT_EQ(model.fetches(), 2);
}

TEST_F(TaskClientTicketTest, ANewTaskReachesItsAgentOnceTheTicketMoved)
{
    auto client = makeClient(150);
    EXPECT_TRUE(taskIds(*client, 1).empty());
    EXPECT_TRUE(taskIds(*client, 1).empty());
    EXPECT_EQ(model.fetches(), 1);
    model.createTask("001", "upgrade-1");
    // Longer than the 150 ms a ticket may age, so the next call has to read it again and finds
    // "start-1" in place of "start-0".
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(taskIds(*client, 1), std::vector<std::string> {"upgrade-1"});
    // An answer with a task marks nothing: the next keep-alive fetches, and finds the agent empty again.
    EXPECT_TRUE(taskIds(*client, 1).empty());
    // The first fetch found nothing, the second brought upgrade-1 and the third found nothing
    // again, which is what lets the following call be skipped.
    EXPECT_EQ(model.fetches(), 3);
    EXPECT_TRUE(taskIds(*client, 1).empty());
    EXPECT_EQ(model.fetches(), 3);
    // A task of another agent moves the ticket too: one more fetch, and still nothing for this one.
    model.createTask("002", "for-2");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(taskIds(*client, 1).empty());
    EXPECT_TRUE(taskIds(*client, 1).empty());
    // The moved ticket costs agent 1 a fourth fetch. That one came back empty under the new
    // ticket, so the second call asks for nothing.
    EXPECT_EQ(model.fetches(), 4);
}

TEST_F(TaskClientTicketTest, EveryKeepAliveFetchesWhileTheTicketCannotBeRead)
{
    // The last answer is well formed but takes 600 ms against the deadline of 300 ms, so it counts
    // as unreadable like the rest.
    const std::vector<FakeUdsAnswer> unreadable {
        {404, R"({"error":"not_found"})"},
        {200, "{}"},
        {200, R"({"ticket":7})"},
        {200, "not json"},
        {200, R"({"ticket":"start-0"})", 600ms},
    };
    for (const auto& answer : unreadable)
    {
        model.answerTicketWith(answer);
        // A new client for each case, so that nothing learned from an earlier answer carries over.
        auto client = makeClient(60000);
        const auto before = model.fetches();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE(taskIds(*client, 9).empty()) << answer.body;
        }
        // Agent 9 never has tasks, so with a readable ticket the later calls would be skipped.
        // Here all three must fetch, and taskIds also checks that a failed ticket read does not
        // fail the fetch.
        EXPECT_EQ(model.fetches() - before, 3) << answer.body;
    }
}

// A client whose I/O thread is gone: it takes requests and never calls back.
class SilentClient : public downstream::IDownstreamClient
{
public:
    explicit SilentClient(std::atomic<int>& made)
    {
        // Counting constructions is how the test learns that the client was replaced.
        ++made;
    }
    // Drops the completion without running it, so the caller's own time limit is all that can end
    // the request.
    void sendAsync(downstream::DownstreamRequest, std::shared_ptr<const void>, downstream::DownstreamCompletion) override
    {
    }
};

TEST(TaskClientDeadIoThread, TimesOutAndGetsAFreshClient)
{
    test::MetricsFixture metrics;
    std::atomic<int> made {0};
    TaskClientSeams seams;
    seams.connectTimeoutMs = 50;
    // Ignores the configuration, so the socket path given below is never opened.
    seams.clientFactory = [&](const downstream::DownstreamConfig&)
    { return std::make_unique<SilentClient>(made); };
    auto client = std::make_unique<TaskClient>("/nonexistent.sock", 1, 100, 100, metrics.metrics, seams);
    test::Outcomes<SocketError> outcomes;
    const auto start = std::chrono::steady_clock::now();
    client->getPendingTasks(1, [&](SocketError e, std::vector<Task>) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.values()[0], SocketError::Timeout);
    // The time-out comes well after the request's own 100 ms deadline, which leaves a transport
    // that is only slow the chance to report by itself.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1250ms);
    client.reset();
    // One client made at the start and one in its place after the time-out. The count is read
    // after the reset, when no further one can be made.
    EXPECT_EQ(made.load(), 2);
}
} // namespace
} // namespace portald::control
