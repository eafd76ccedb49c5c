// Tests of the task API over its real socket on a real store: body checks, creations,
// polls, the pending cache and concurrent requests.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <job_registry/taskId.hpp>
#include <metrics/manager.hpp>

#include "executorDoubles.hpp"
#include "http/apiHandlers.hpp"
#include "http/httpServer.hpp"
#include "socketClient.hpp"
#include "storeFixture.hpp"

namespace job_registry::http
{
namespace
{
using namespace job_registry::test;

// A fixed time lets the cases below test the age limits to the exact second.
constexpr std::int64_t NOW = 1'700'000'000;

// The task API over its real socket, on a real store, with a fixed clock.
class TaskApiTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // Gives the base fixture the same instant as the clock passed to the handlers below.
        m_wallNow = NOW;
        auto noop = std::make_shared<ScriptedHandler>([](const ClaimedTask&) { return HandlerResult {}; });
        auto scan = type("vd_scan", noop);
        // Coalescing and the bound of 2 are what ManagerTaskCreation relies on: a second scan for
        // one agent joins the first, and a third pending scan is refused.
        scan.coalescePerAgent = true;
        scan.maxPending = 2;
        m_registry = std::make_unique<registry::TaskRegistry>(
            POLICY, std::vector<registry::TaskTypeDescriptor> {scan, type("agent_delete_indexer", noop)});
        m_metricsRegistry = std::make_shared<kelto::metrics::Manager>();
        m_metrics = std::make_shared<metrics::TaskMetrics>(m_metricsRegistry, m_registry->typeNames());
        // The two numbers after the metrics are the payload limit of 64 bytes and the 2 tasks
        // handed out per poll. Both are small so that the tests can reach them with short bodies.
        m_handlers = std::make_unique<ApiHandlers>(
            store(),
            *m_registry,
            m_cache,
            [this](const std::string& created)
            {
                // Requests are served off the test thread, while a test reads the list, so both
                // sides take the lock.
                std::lock_guard lock(m_mutex);
                m_notified.push_back(created);
            },
            m_metrics,
            64,
            2,
            [] { return portald::common::TEST_systemAt(NOW); });
        HttpServer::Options options;
        options.socketPath = socket();
        // 1088 bytes: the payload limit plus 1024 for the other fields, so a payload just over 64
        // bytes still reaches the handler and gets the handler's own 413 message.
        options.routeBodyCap = 64 + 1024;
        m_server = std::make_unique<HttpServer>(*m_handlers, options);
        // The server does not keep the registry alive; the last test drops it after the start and
        // expects a 503.
        m_server->setMetricsRegistry(m_metricsRegistry);
        m_server->start();
    }

    // The notification callback uses m_mutex and m_notified, which are declared after m_server and
    // so destroyed before it. Stopping here ends the serving while they still exist. A test that
    // replaces m_server has the new one stopped here.
    void TearDown() override { m_server->stop(); }

    std::string socket() const { return (m_dir.path() / "task-http.sock").string(); }

    Answer post(const std::string& path, const std::string& body) { return request(socket(), "POST", path, body); }

    // The payload is pasted in as it is, so it must already be JSON: a text payload brings its own
    // quotes. The type is fixed to "upgrade", which the expected ids count on.
    static std::string agentTask(const std::string& agent, std::int64_t createTime, const std::string& payload = "{}")
    {
        return R"({"agent_id":")" + agent + R"(","task_type":"upgrade","create_time":)" + std::to_string(createTime)
               + R"(,"payload":)" + payload + "}";
    }

    // Destruction runs from the bottom up, so the server goes before the handlers, and the
    // handlers before the cache, metrics and registry they were given.
    std::unique_ptr<registry::TaskRegistry> m_registry;
    std::shared_ptr<kelto::metrics::Manager> m_metricsRegistry;
    std::shared_ptr<metrics::TaskMetrics> m_metrics;
    cache::PendingCache m_cache;
    std::unique_ptr<ApiHandlers> m_handlers;
    std::unique_ptr<HttpServer> m_server;
    std::mutex m_mutex;
    std::vector<std::string> m_notified;
};

// One row of a case table. The name appears in failure messages, and the answer is compared byte
// for byte, so key order and wording are part of what is tested.
struct Exchange
{
    const char* name;
    std::string path;
    std::string body;
    long status;
    std::string answer;
};

// post() is protected in the fixture, so this free function reaches it through a lambda made in
// the test body. Cases run in table order against one store, and a later case may rest on rows
// that an earlier one created.
void expectAnswers(TaskApiTest& test, const std::vector<Exchange>& cases, const std::function<Answer(const Exchange&)>& send)
{
    for (const auto& c : cases)
    {
        const auto answer = send(c);
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body, c.answer) << c.name;
    }
    (void)test;
}

TEST_F(TaskApiTest, BodyChecksOfTheJsonRoutes)
{
    // Valid JSON at exactly the allowed depth. It parses, and being an array it then fails on the
    // missing agent_id, which proves that it got past the parser.
    const std::string deep256 = std::string(256, '[') + std::string(256, ']');
    // Not valid JSON either, as nothing is closed. Getting the depth message instead of the
    // invalid_json one for bad syntax shows that depth is checked before parsing.
    const std::string deep257 = std::string(257, '{');
    const std::string required = R"({"error":"parsing_error","message":"agent_id is required"})";
    // The string case holds 300 brackets after which an escaped quote follows: neither may count
    // towards the depth or end the string early. The lone "]" must not upset the depth count and
    // has to reach the parser, which refuses it. Arrays, strings and numbers are valid JSON but
    // not objects, so they are answered as if agent_id were missing.
    const std::vector<Exchange> cases {
        {"empty body", "/v1/tasks", "", 400, R"({"error":"invalid_json","message":"body is not valid JSON"})"},
        {"256 levels parse", "/v1/tasks", deep256, 400, required},
        {"257 levels refused unparsed", "/v1/tasks", deep257, 400,
         R"({"error":"invalid_json","message":"body nests deeper than the allowed limit"})"},
        {"brackets in strings", "/v1/tasks", R"({"x":")" + std::string(300, '[') + R"(\"{{"})", 400, required},
        {"close at depth 0", "/v1/tasks", "]", 400, R"({"error":"invalid_json","message":"body is not valid JSON"})"},
        {"array body", "/v1/tasks", "[1,2]", 400, required},
        {"string body", "/v1/tasks", R"("text")", 400, required},
        {"number body", "/v1/tasks", "7", 400, required},
        {"comments are not JSON", "/v1/tasks", "{/* c */}", 400,
         R"({"error":"invalid_json","message":"body is not valid JSON"})"},
    };
    expectAnswers(*this, cases, [&](const Exchange& c) { return post(c.path, c.body); });

    EXPECT_EQ(request(socket(), "GET", "/v1/health").body, R"({"status":"ok"})");
    EXPECT_EQ(post("/v1/agents/upgrade", "{}").status, 404);
    // The creation route's own cap is checked before its handler.
    const auto big = R"({"task_id":"a","task_type":"t","payload":")" + std::string(2000, 'x') + R"("})";
    EXPECT_EQ(post("/v1/manager-tasks", big).status, 413);
}

TEST_F(TaskApiTest, AgentTaskCreation)
{
    const std::string future = R"({"error":"parsing_error","message":"Timestamp is in the future"})";
    const std::string old = R"x({"error":"parsing_error","message":"Timestamp is too old (>1 year)"})x";
    const std::string range = R"({"error":"parsing_error","message":"create_time must be an integer within range"})";
    // Builds the expected id with the function from taskId.hpp, so the id follows from agent, type
    // and creation time and a client can foresee it.
    const auto id = [](const std::string& agent, std::int64_t at)
    { return R"({"task_id":")" + taskId::forAgentTask("", agent, "upgrade", at) + R"("})"; };
    // Both time limits are inclusive: 60 s ahead and 31536000 s (365 days) back pass, one second
    // more fails. 18446744073709551615 does not fit a signed 64-bit integer. The payload limit
    // counts the JSON text with its quotes: 62 + 2 = 64 bytes pass, 63 + 2 = 65 do not. The agent
    // and type cases carry the far too old time 1 and still get their own message, so those fields
    // are checked before the age. The last case repeats an earlier one and must get the same id.
    const std::vector<Exchange> cases {
        {"60 s ahead", "/v1/tasks", agentTask("001", NOW + 60), 200, id("001", NOW + 60)},
        {"61 s ahead", "/v1/tasks", agentTask("001", NOW + 61), 400, future},
        {"a year back", "/v1/tasks", agentTask("001", NOW - 31536000), 200, id("001", NOW - 31536000)},
        {"a year and a second back", "/v1/tasks", agentTask("001", NOW - 31536001), 400, old},
        {"fraction", "/v1/tasks", R"({"agent_id":"1","task_type":"t","create_time":1.5,"payload":1})", 400, range},
        {"text time", "/v1/tasks", R"({"agent_id":"1","task_type":"t","create_time":"1","payload":1})", 400, range},
        {"huge time", "/v1/tasks", R"({"agent_id":"1","task_type":"t","create_time":18446744073709551615,"payload":1})",
         400, range},
        {"null time", "/v1/tasks", R"({"agent_id":"1","task_type":"t","create_time":null,"payload":1})", 400, range},
        {"no time", "/v1/tasks", R"({"agent_id":"1","task_type":"t","payload":1})", 400,
         R"({"error":"parsing_error","message":"create_time is required"})"},
        {"numeric agent", "/v1/tasks", R"({"agent_id":1,"task_type":"t","create_time":1,"payload":1})", 400,
         R"({"error":"parsing_error","message":"agent_id is required"})"},
        {"empty type", "/v1/tasks", R"({"agent_id":"1","task_type":"","create_time":1,"payload":1})", 400,
         R"({"error":"parsing_error","message":"task_type is required"})"},
        {"no payload", "/v1/tasks", R"({"agent_id":"1","task_type":"t","create_time":)" + std::to_string(NOW) + "}", 400,
         R"({"error":"parsing_error","message":"payload is required"})"},
        {"payload at the limit", "/v1/tasks", agentTask("002", NOW, '"' + std::string(62, 'p') + '"'), 200,
         id("002", NOW)},
        {"payload a byte over", "/v1/tasks", agentTask("003", NOW, '"' + std::string(63, 'p') + '"'), 413,
         R"x({"error":"payload_too_large","message":"payload exceeds max_payload_bytes (64)"})x"},
        {"same task again", "/v1/tasks", agentTask("002", NOW, '"' + std::string(62, 'p') + '"'), 200, id("002", NOW)},
    };
    expectAnswers(*this, cases, [&](const Exchange& c) { return post(c.path, c.body); });

    // The agent gets its task once, the string payload as a JSON string.
    const auto first = nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":"002"})").body);
    // Agent 002 was sent twice above with the same content, so one task here shows that the repeat
    // was not stored again.
    ASSERT_EQ(first["tasks"].size(), 1U);
    EXPECT_EQ(first["tasks"][0]["payload"], std::string(62, 'p'));
    EXPECT_EQ(first["tasks"][0]["task_type"], "upgrade");
    // The first poll took the task, so it is not handed out a second time.
    EXPECT_EQ(nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":"002"})").body).at("tasks").dump(), "[]");
}

TEST_F(TaskApiTest, TwoTasksOfOneAgentAndTypeInOneSecondAreBothStored)
{
    const auto taskIdOf = [&](const std::string& body)
    {
        const auto answer = post("/v1/tasks", body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return nlohmann::json::parse(answer.body).value("task_id", "");
    };
    const auto first = taskIdOf(agentTask("020", NOW, R"({"n":1})"));
    const auto second = taskIdOf(agentTask("020", NOW, R"({"n":2})"));
    // The first task gets the plain id made from agent, type and second. The next one has the same
    // three values but another payload, so it has to be given a different id.
    EXPECT_EQ(first, taskId::forAgentTask("", "020", "upgrade", NOW));
    EXPECT_NE(second, first);
    // The payload decides between a repeat and a new task, so a client that lost the answer can
    // send the same body again.
    EXPECT_EQ(taskIdOf(agentTask("020", NOW, R"({"n":2})")), second) << "sent again: the same task";

    // In one bulk, and against a task stored before it.
    const auto bulk = R"({"tasks":[)" + agentTask("021", NOW, R"({"n":1})") + "," + agentTask("021", NOW, R"({"n":2})")
                      + "," + agentTask("020", NOW, R"({"n":3})") + "]}";
    const auto results = nlohmann::json::parse(post("/v1/tasks/bulk", bulk).body)["results"];
    ASSERT_EQ(results.size(), 3U);
    // Starts with the two ids from above, so the size reaches 2 + 3 = 5 only if no bulk task
    // shares an id with another or with an earlier one. The third bulk entry is for agent 020 in
    // the same second, so it meets two stored tasks.
    std::set<std::string> ids {first, second};
    for (const auto& result : results)
    {
        EXPECT_TRUE(result["created"].get<bool>()) << result.dump();
        ids.insert(result["task_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 5U);

    const auto payloads = [&](const std::string& agent)
    {
        // A multiset keeps duplicates, so a task handed out twice would show. Three polls of up to
        // two tasks make room for six, more than either agent has.
        std::multiset<int> seen;
        // Two tasks a poll.
        for (int poll = 0; poll < 3; ++poll)
        {
            const auto polled =
                nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":")" + agent + R"("})").body);
            for (const auto& task : polled["tasks"])
            {
                seen.insert(task["payload"]["n"].get<int>());
            }
        }
        return seen;
    };
    EXPECT_EQ(payloads("020"), (std::multiset<int> {1, 2, 3}));
    EXPECT_EQ(payloads("021"), (std::multiset<int> {1, 2}));
}

TEST_F(TaskApiTest, BulkCreationIsAllOrNothingOnBadInput)
{
    // The first entry is good and the second lacks its type. The poll two lines down finds nothing
    // for 010, so the good entry was not stored either.
    const auto bad = R"({"tasks":[)" + agentTask("010", NOW) + R"(,{"agent_id":"011","create_time":1,"payload":1}]})";
    EXPECT_EQ(post("/v1/tasks/bulk", bad).body, R"({"error":"parsing_error","message":"task_type is required"})");
    EXPECT_EQ(nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":"010"})").body).at("tasks").dump(), "[]");
    // An empty list is a valid request with no results, while an object in place of the list is
    // refused.
    EXPECT_EQ(post("/v1/tasks/bulk", R"({"tasks":[]})").body, R"({"results":[]})");
    EXPECT_EQ(post("/v1/tasks/bulk", R"({"tasks":{}})").body,
              R"({"error":"parsing_error","message":"tasks must be an array"})");

    // The poll above marked 010 empty; the bulk creation must clear that mark.
    const auto good = R"({"tasks":[)" + agentTask("010", NOW, "null") + "," + agentTask("012", NOW) + "]}";
    const auto results = nlohmann::json::parse(post("/v1/tasks/bulk", good).body)["results"];
    ASSERT_EQ(results.size(), 2U);
    // Compared as parsed JSON, so the order of the keys does not matter here.
    EXPECT_EQ(results[0], nlohmann::json({{"agent_id", "010"}, {"created", true}, {"task_id", taskId::forAgentTask("", "010", "upgrade", NOW)}}));
    // Sending the same bulk again still reports created as true; the single task in the poll below
    // shows that nothing was stored twice.
    const auto again = nlohmann::json::parse(post("/v1/tasks/bulk", good).body)["results"];
    EXPECT_TRUE(again[1]["created"].get<bool>());
    const auto polled = nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":"010"})").body);
    ASSERT_EQ(polled["tasks"].size(), 1U);
    // A null payload counts as present, unlike a missing one, and comes back as null.
    EXPECT_TRUE(polled["tasks"][0]["payload"].is_null());
}

TEST_F(TaskApiTest, PollsTakeTheOldestFirstAndKnownEmptyAgentsSkipTheStore)
{
    for (int i = 0; i < 3; ++i)
    {
        // Creation times NOW-10, NOW-9 and NOW-8 with payloads 0, 1 and 2, so the payloads show
        // the order in which the polls take the tasks.
        ASSERT_EQ(post("/v1/tasks", agentTask("020", NOW - 10 + i, std::to_string(i))).status, 200);
    }
    // Written straight to the store because its payload is not JSON. It has the latest creation
    // time, so it comes out last.
    store().createAgentTask({"broken", "020", "upgrade", "{not json", NOW});
    const auto payloads = [&]
    {
        std::vector<std::string> out;
        const auto answer = nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":"020"})").body);
        for (const auto& task : answer["tasks"])
        {
            out.push_back(task["payload"].dump());
        }
        return out;
    };
    EXPECT_EQ(payloads(), (std::vector<std::string> {"0", "1"}));
    // The second pair is the newest good task and the broken row, whose payload is replaced by an
    // empty object instead of failing the whole poll.
    EXPECT_EQ(payloads(), (std::vector<std::string> {"2", "{}"}));
    // This poll reads the store, finds nothing and so marks the agent as empty in the cache.
    EXPECT_TRUE(payloads().empty());
    EXPECT_TRUE(m_cache.knownEmpty("020"));
    // Known empty: a row added behind the API's back is not seen until a creation clears the mark.
    store().createAgentTask({"hidden", "020", "upgrade", "5", NOW});
    EXPECT_TRUE(payloads().empty());
    ASSERT_EQ(post("/v1/tasks", agentTask("020", NOW, "6")).status, 200);
    // The creation cleared the mark, so the poll reads the store again and finds the hidden row as
    // well as the new one.
    EXPECT_EQ(payloads(), (std::vector<std::string> {"5", "6"}));
    EXPECT_EQ(post("/v1/tasks/pending", R"({"agent_id":""})").body,
              R"({"error":"parsing_error","message":"agent_id is required"})");
}

TEST_F(TaskApiTest, AnAnswerOfNoTaskHoldsWhileItsTicketStays)
{
    // Asks for the ticket alone, without polling for an agent.
    const auto ticket = [&] { return nlohmann::json::parse(post("/v1/tasks/pending/ticket", "{}").body).at("ticket"); };
    const auto poll = [&](const std::string& agent)
    { return nlohmann::json::parse(post("/v1/tasks/pending", R"({"agent_id":")" + agent + R"("})").body); };
    const auto empty = poll("030");
    ASSERT_TRUE(empty.at("tasks").empty());
    ASSERT_TRUE(empty.at("ticket").is_string());
    // The empty answer carries the same ticket as the ticket route, so a client can later compare
    // tickets to learn whether that answer still holds.
    EXPECT_EQ(ticket(), empty["ticket"]);
    // Polls, from the store or from the empty mark, move nothing.
    EXPECT_EQ(poll("030")["ticket"], empty["ticket"]);
    // Agent 031 was not polled before, so this poll goes to the store, while the second poll for
    // 030 is answered from its mark.
    EXPECT_EQ(poll("031")["ticket"], empty["ticket"]);
    EXPECT_EQ(ticket(), empty["ticket"]);
    // A creation for any agent moves it, single or in bulk.
    ASSERT_EQ(post("/v1/tasks", agentTask("031", NOW)).status, 200);
    const auto afterOne = ticket();
    // The task was for 031, yet the ticket that 030 got is outdated too: one ticket covers the
    // agents together, so a change means "poll again", not "there is a task for you".
    EXPECT_NE(afterOne, empty["ticket"]);
    ASSERT_EQ(post("/v1/tasks/bulk", R"({"tasks":[)" + agentTask("032", NOW) + "]}").status, 200);
    EXPECT_NE(ticket(), afterOne);
    // The poll above had marked 031 as empty, and the creation cleared that mark.
    EXPECT_EQ(poll("031")["tasks"].size(), 1U);
    // A cache of another start stamps the same number apart.
    EXPECT_NE(cache::PendingCache().stamp(m_cache.ticket()), m_cache.stamp(m_cache.ticket()));
}

TEST_F(TaskApiTest, ManagerTaskCreation)
{
    // The order matters. m1 is created and then collides on its id despite another payload. m2 is
    // the first scan for agent 001, so m3 joins it. m4 makes two pending scans, the bound, so m5
    // gets 503, and the count is 2. A registered type uses its own settings, so a bad max_pending
    // is ignored there but refused for type "other". A numeric coalesce is not taken as true: u3
    // is created beside u2 for the same agent. An agent_id that is empty gives an empty answer, a
    // missing field an error.
    const std::vector<Exchange> cases {
        {"string payload", "/v1/manager-tasks", R"({"task_id":"m1","task_type":"agent_delete_indexer","payload":"{\"agent_id\":\"001\"}"})",
         200, R"({"result":"created","task_id":"m1"})"},
        {"collided", "/v1/manager-tasks", R"({"task_id":"m1","task_type":"agent_delete_indexer","payload":{}})", 200,
         R"({"result":"collided","task_id":"m1"})"},
        {"object payload, old time", "/v1/manager-tasks",
         R"({"task_id":"m2","task_type":"vd_scan","agent_id":"001","payload":{"b":1,"a":2},"create_time":5})", 200,
         R"({"result":"created","task_id":"m2"})"},
        {"coalesced", "/v1/manager-tasks", R"({"task_id":"m3","task_type":"vd_scan","agent_id":"001","payload":{}})", 200,
         R"({"result":"coalesced","task_id":"m2"})"},
        {"registered type ignores max_pending", "/v1/manager-tasks",
         R"({"task_id":"m4","task_type":"vd_scan","agent_id":"002","payload":{},"max_pending":1.5})", 200,
         R"({"result":"created","task_id":"m4"})"},
        {"bound reached", "/v1/manager-tasks", R"({"task_id":"m5","task_type":"vd_scan","agent_id":"003","payload":{}})",
         503, R"({"error":"queue_full","message":"the admission bound for this task type is reached","result":"queue_full"})"},
        {"unregistered bad max_pending", "/v1/manager-tasks", R"({"task_id":"u1","task_type":"other","payload":1,"max_pending":1.5})",
         400, R"({"error":"parsing_error","message":"max_pending must be an integer within range"})"},
        {"unregistered numeric coalesce", "/v1/manager-tasks",
         R"({"task_id":"u2","task_type":"other","agent_id":"9","payload":1,"coalesce":1,"max_pending":-3})", 200,
         R"({"result":"created","task_id":"u2"})"},
        {"unregistered, not coalesced", "/v1/manager-tasks",
         R"({"task_id":"u3","task_type":"other","agent_id":"9","payload":1,"coalesce":1})", 200,
         R"({"result":"created","task_id":"u3"})"},
        {"bad next attempt", "/v1/manager-tasks", R"({"task_id":"x","task_type":"t","payload":1,"next_attempt_at":"soon"})", 400,
         R"({"error":"parsing_error","message":"next_attempt_at must be an integer within range"})"},
        {"payload over the limit", "/v1/manager-tasks", R"({"task_id":"x","task_type":"t","payload":")" + std::string(65, 'p') + R"("})",
         413, R"({"error":"payload_too_large","message":"payload exceeds max_payload_bytes"})"},
        {"numeric id", "/v1/manager-tasks/get", R"({"task_id":17})", 400,
         R"({"error":"parsing_error","message":"task_id is required"})"},
        {"unknown id", "/v1/manager-tasks/get", R"({"task_id":"nope"})", 404,
         R"({"error":"not_found","message":"no manager task with that id"})"},
        {"by-agent none", "/v1/manager-tasks/by-agent", R"({"agent_id":"","task_type":"vd_scan"})", 200, "{}"},
        {"by-agent missing", "/v1/manager-tasks/by-agent", R"({"agent_id":"1"})", 400,
         R"({"error":"parsing_error","message":"agent_id and task_type are required"})"},
        {"count", "/v1/manager-tasks/count", R"({"task_type":"vd_scan","status":"pending"})", 200, R"({"count":2})"},
        {"count capitalised", "/v1/manager-tasks/count", R"({"task_type":"vd_scan","status":"Pending"})", 400,
         R"({"error":"parsing_error","message":"unknown status 'Pending'"})"},
        {"list empty status", "/v1/manager-tasks/list", R"({"task_type":"vd_scan","status":"","limit":"x"})", 400,
         R"({"error":"parsing_error","message":"unknown status ''"})"},
        {"list bad limit", "/v1/manager-tasks/list", R"({"task_type":"vd_scan","limit":4294967296})", 400,
         R"({"error":"parsing_error","message":"limit must be an integer within range"})"},
    };
    expectAnswers(*this, cases, [&](const Exchange& c) { return post(c.path, c.body); });

    const auto task = nlohmann::json::parse(post("/v1/manager-tasks/get", R"({"task_id":"m2"})").body)["task"];
    // An object payload is stored as JSON text, and nlohmann::json sorts object keys by default,
    // so b,a comes back as a,b.
    EXPECT_EQ(task["payload"], R"({"a":2,"b":1})");
    // Creation time 5 is kept: manager tasks do not have the one-year limit that agent tasks have.
    EXPECT_EQ(task["create_time"], 5);
    EXPECT_EQ(task["agent_id"], "001");
    // A task that is not claimed or finished leaves these fields out instead of sending empty
    // values.
    EXPECT_FALSE(task.contains("owner"));
    EXPECT_FALSE(task.contains("end_time"));
    const auto first = nlohmann::json::parse(post("/v1/manager-tasks/get", R"({"task_id":"m1"})").body)["task"];
    // A payload sent as a string is stored as its content, not quoted again, so it reads the same
    // as an object payload.
    EXPECT_EQ(first["payload"], R"({"agent_id":"001"})");
    // The request had no create_time, so the handlers' clock supplied it.
    EXPECT_EQ(first["create_time"], NOW);
    const auto byAgent = nlohmann::json::parse(post("/v1/manager-tasks/by-agent", R"({"agent_id":"001","task_type":"vd_scan"})").body);
    EXPECT_EQ(byAgent["task"]["task_id"], "m2");
    {
        std::lock_guard lock(m_mutex);
        // One entry for each created task: m1, m2, m4, u2 and u3. The collided, coalesced and
        // refused requests add none, since they leave no new work to wake up for.
        EXPECT_EQ(m_notified, (std::vector<std::string> {"agent_delete_indexer", "vd_scan", "vd_scan", "other", "other"}));
    }
    const auto metrics = nlohmann::json::parse(request(socket(), "GET", "/v1/metrics").body);
    EXPECT_EQ(metrics["name"], "job_registry");
}

// A raw connection that can stop after the headers, holding its request in progress.
class HeldRequest
{
public:
    explicit HeldRequest(const std::string& socket)
    {
        // The leading :: is needed because the parameter named socket hides the system call.
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed struct supplies the
        // closing null byte.
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        // A failed connect is remembered, not reported here: send() then returns false and the
        // test's ASSERT_TRUE stops it.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // Limits each receive to 5 s, so a server that does not answer fails the test instead of
        // hanging it.
        const timeval timeout {5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~HeldRequest() { ::close(m_fd); }
    // The object owns its descriptor, and a copy would close the same number a second time.
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    bool send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A partial write counts as failure too.
        return m_connected && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // True once an answer is waiting: the server refused the request before its body came.
    bool answered() const
    {
        pollfd entry {m_fd, POLLIN, 0};
        // The zero timeout makes this a look, not a wait. poll() also reports a connection closed
        // by the server, so that counts as answered.
        return ::poll(&entry, 1, 0) > 0;
    }

    // The status line of the answer; empty when none came.
    std::string statusLine() const
    {
        std::string answer;
        char buffer[512];
        // A stream socket may deliver the line in pieces, so reading goes on until the first line
        // end.
        while (answer.find("\r\n") == std::string::npos)
        {
            const auto got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            // Zero means that the server closed the connection; a negative value is an error or
            // the 5 s timeout.
            if (got <= 0)
            {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        // When no line end was found, find() gives npos and substr returns whatever came, which is
        // empty if nothing did.
        return answer.substr(0, answer.find("\r\n"));
    }

private:
    int m_fd {-1};
    bool m_connected {false};
};

TEST_F(TaskApiTest, CreationRouteServes128RequestsAtOnce)
{
    // The type "t" is not registered, so the bound comes from the request. At 1000 it stays out of
    // the way, and a 503 below must come from the route's limit.
    const auto creation = [](int i)
    { return R"({"task_id":"c)" + std::to_string(i) + R"(","task_type":"t","payload":1,"max_pending":1000})"; };
    const auto headers = [](std::size_t length)
    {
        // Announces a body of the given length without sending it, so the server keeps the request
        // open and waits.
        return "POST /v1/manager-tasks HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
               "Content-Length: "
               + std::to_string(length) + "\r\n\r\n";
    };
    // 128 creations whose bodies have not arrived hold the route's 128 places (the type's own bound is set above them).
    std::vector<std::unique_ptr<HeldRequest>> held;
    for (int i = 0; i < 128; ++i)
    {
        held.push_back(std::make_unique<HeldRequest>(socket()));
        ASSERT_TRUE(held.back()->send(headers(creation(i).size()))) << i;
    }
    // The server takes the held headers in its own order: a probe answered 400 got in before all were
    // counted, and a held head read while that probe held a place was refused; it is sent again. A probe
    // refused 503 finds the 128 places taken by the held requests alone.
    const std::string probe = R"({"task_type":"t"})";
    Answer refused;
    // Ends the retries if the places are not filled within a minute; refused then still holds the
    // last 400 and the status check after the loop fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        refused = post("/v1/manager-tasks", probe);
        // The probe has no task_id, so when it is let in it is answered 400 and stores nothing.
        // Another status means that it was not let in.
        if (refused.status != 400)
        {
            break;
        }
        for (int i = 0; i < 128; ++i)
        {
            // No body has been sent yet, so an answer here can only mean that the request was
            // turned away and lost its place.
            if (held[i]->answered())
            {
                held[i] = std::make_unique<HeldRequest>(socket());
                ASSERT_TRUE(held[i]->send(headers(creation(i).size()))) << i;
            }
        }
    }
    EXPECT_EQ(refused.status, 503);
    // A full queue also answers 503, so the text is checked to tell the route's limit from the
    // type's bound.
    EXPECT_NE(refused.body.find("Control session limit reached"), std::string::npos) << refused.body;
    // The other routes of the class are not held by this route's cap.
    EXPECT_EQ(post("/v1/manager-tasks/count", R"({"task_type":"t","status":"pending"})").body, R"({"count":0})");

    for (int i = 0; i < 128; ++i)
    {
        // The body completes the request begun by the headers; its length must be the one
        // announced, so it is built by the same call with the same i.
        ASSERT_TRUE(held[i]->send(creation(i))) << i;
        EXPECT_EQ(held[i]->statusLine(), "HTTP/1.1 200 OK") << i;
    }
    // Exactly 128: neither the probes nor the refused and repeated headers left a row behind.
    EXPECT_EQ(post("/v1/manager-tasks/count", R"({"task_type":"t","status":"pending"})").body, R"({"count":128})");
    // The held requests are answered and their places free again, so one more creation gets in.
    EXPECT_EQ(post("/v1/manager-tasks", creation(128)).body, R"({"result":"created","task_id":"c128"})");
}

TEST_F(TaskApiTest, ListPagesByTaskId)
{
    for (int i = 0; i < 5; ++i)
    {
        // Ids p0 to p4 sort as text in creation order, so the pages below are easy to foresee.
        ASSERT_EQ(post("/v1/manager-tasks", R"({"task_id":"p)" + std::to_string(i) + R"(","task_type":"t","payload":1})").status,
                  200);
    }
    const auto page = [&](const std::string& body)
    {
        std::vector<std::string> ids;
        const auto answer = nlohmann::json::parse(post("/v1/manager-tasks/list", body).body);
        for (const auto& item : answer["tasks"])
        {
            ids.push_back(item["task_id"]);
            EXPECT_EQ(item["status"], "pending");
        }
        return ids;
    };
    EXPECT_EQ(page(R"({"task_type":"t","limit":2})"), (std::vector<std::string> {"p0", "p1"}));
    // last_task_id is exclusive: the page starts after p1, so passing the last id of one page
    // gives the next without a repeat.
    EXPECT_EQ(page(R"({"task_type":"t","limit":2,"last_task_id":"p1"})"), (std::vector<std::string> {"p2", "p3"}));
    // A limit of 0 does not mean an empty page; all five tasks come back.
    EXPECT_EQ(page(R"({"task_type":"t","limit":0})").size(), 5U);
    EXPECT_EQ(page(R"({"task_type":"t","status":"completed"})").size(), 0U);
}

TEST_F(TaskApiTest, HandlerFailuresAnswer500AndMetricsNeedTheRegistry)
{
    LogCapture log;
    storage::CreateManagerTaskRequest broken;
    broken.taskId = "utf";
    broken.taskType = "t";
    // These bytes are not valid UTF-8, which nlohmann::json refuses to serialise by throwing. The
    // row goes straight into the store, since a request body could not carry it as valid JSON.
    broken.payload = "\xff\xfe";
    broken.createTime = NOW;
    store().createManagerTask(broken);
    const auto answer = post("/v1/manager-tasks/get", R"({"task_id":"utf"})");
    EXPECT_EQ(answer.status, 500);
    // The client gets a fixed text, and the cause goes to the log, which is checked next.
    EXPECT_EQ(answer.body, R"({"error":"internal_error","message":"see the manager log"})");
    const auto lines = log.lines();
    // Matches just the start of the line, because the rest is the text of the exception.
    EXPECT_TRUE(std::any_of(lines.begin(),
                            lines.end(),
                            [](const std::string& line)
                            { return line.rfind("3:Unhandled error serving /v1/manager-tasks/get: ", 0) == 0; }));

    // A server whose registry goes away after its start answers the metrics route 503.
    m_server->stop();
    // The server is stopped first because it refers to the old handlers, which are destroyed here.
    // The new ones get neither a notification callback nor metrics.
    m_handlers = std::make_unique<ApiHandlers>(store(), *m_registry, m_cache, nullptr, nullptr, 0, 0);
    // The task metrics were built from the registry pointer, so they are dropped as well; a copy
    // held there would keep the registry alive.
    m_metrics.reset();
    m_server = std::make_unique<HttpServer>(*m_handlers, HttpServer::Options {socket(), 2, 8388608, 1114112});
    // The registry still exists when it is set and when the server starts; it is dropped only
    // afterwards, so the route has to notice the loss at request time.
    m_server->setMetricsRegistry(m_metricsRegistry);
    m_server->start();
    m_metricsRegistry.reset();
    const auto gone = request(socket(), "GET", "/v1/metrics");
    EXPECT_EQ(gone.status, 503);
    EXPECT_EQ(gone.body, R"({"error":"unavailable","message":"metrics registry is gone"})");
}

} // namespace
} // namespace job_registry::http
