// Tests of the tester routes over a real orchestrator and content store: sessions, run
// refusals and answers, timeouts, and output validation against the shipped schema.
#include <api/tester/handlers.hpp>
#include <api/tester/results.hpp>
#include <api/proto/json.hpp>

#include <fstream>
#include <future>
#include <sstream>

#include <gmock/gmock.h>

#include <base/eventformat.hpp>
#include <cmstore/cmstore.hpp>
#include <schemf/schema.hpp>
#include <testutils/apiServer.hpp>

#include "orchestratorFixture.hpp"
#include "shippedSchema.hpp"

namespace
{
using nlohmann::json;
namespace handlers = api::tester::handlers;
using httpsrv::Method;

json failure(const std::string& text)
{
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    return {{"status", "ERROR"}, {"error", text}};
}
const json OK = {{"status", "OK"}};

using schemftest::shippedSchema;

// The tester handlers of a real orchestrator (fake policies) and content store on a real server.
class TesterHandlers : public routertest::OrchestratorFixture
{
protected:
    // The routes do not keep the orchestrator alive, so the fixture's m_orchestrator is what keeps
    // them answering. It is started, and the routes are added, before the server takes requests.
    void SetUp() override
    {
        OrchestratorFixture::SetUp();
        // ns1 is the one namespace given a policy here: a session on it can be created, while one
        // on nsX is refused with "no policy for nsX".
        m_builder->set("ns1", routertest::markingPolicy("a", "h1"));
        std::filesystem::create_directories(m_dir.path() / "content");
        std::filesystem::create_directories(m_dir.path() / "outputs");
        m_cmstore = std::make_shared<cm::store::CMStore>((m_dir.path() / "content").string(),
                                                         (m_dir.path() / "outputs").string());
        m_orchestrator = make();
        m_orchestrator->start();
        m_server.add(Method::POST, "/_internal/tester/session/post", handlers::sessionPost(m_orchestrator));
        m_server.add(Method::POST, "/_internal/tester/session/delete", handlers::sessionDelete(m_orchestrator));
        m_server.add(
            Method::POST, "/_internal/tester/session/get", handlers::sessionGet(m_orchestrator, m_cmstore));
        m_server.add(Method::POST, "/_internal/tester/session/reload", handlers::sessionReload(m_orchestrator));
        m_server.add(Method::POST, "/_internal/tester/table/get", handlers::tableGet(m_orchestrator, m_cmstore));
        // The parser given here reads the event as one text of the form queue:location:message,
        // such as "1:loc:msg".
        m_server.add(Method::POST,
                     "/_internal/tester/run/post",
                     handlers::runPost(m_orchestrator, base::eventformat::parseQueueMessage, m_schema));
        m_server.start();
    }

    // Rows of runs; the members the tester stamps on each event are left out of the comparison.
    void expectRuns(const std::vector<testutils::ApiCase>& cases)
    {
        for (const auto& [body, status, answer] : cases)
        {
            auto got = m_server.post("/_internal/tester/run/post", body);
            EXPECT_EQ(got.status, status) << body;
            // A reference into the body, so the erasures below change what is compared at the end.
            // It suits successful runs only: on an answer without a result, operator[] would add a
            // null here, and erase on a null throws.
            auto& output = got.body["result"]["output"];
            // The time differs from run to run, so its presence is checked and its value dropped.
            EXPECT_TRUE(output.contains("@timestamp")) << body;
            output.erase("@timestamp");
            // Only the "event" member goes; the rest of "kelto", such as the protocol's queue and
            // location, stays in the comparison.
            output["kelto"].erase("event");
            EXPECT_EQ(got.body, answer) << body;
        }
    }

    std::shared_ptr<cm::store::CMStore> m_cmstore;
    std::shared_ptr<schemf::Schema> m_schema = shippedSchema();
    // Declared last and so destroyed first, before the schema, the store and the base fixture that
    // its handlers use.
    testutils::ApiServer m_server;
};

// One story in fixed order: each block relies on the sessions left by the one before it, from the
// first refusals to an orchestrator that is gone.
TEST_F(TesterHandlers, SessionsAreCheckedCreatedListedAndRemoved)
{
    const std::string post = "/_internal/tester/session/post";
    // The last two rows depend on their order: "/s1/" is cleaned and stored as "s1", which makes
    // the next post of "s1" a duplicate. The nsX row passes the checks of name and namespace and
    // fails only when the environment is created.
    testutils::expectAnswers(
        m_server,
        post,
        {
            {"", 400, failure("Missing /session")},
            {"{}", 400, failure("Missing /session")},
            {R"({"session":{"name":"s1","namespaceId":"my-policy"}})",
             400,
             failure("Invalid policy name: Invalid namespace ID: my-policy")},
            {R"({"session":{"name":"s1"}})", 400, failure("Invalid policy name: Invalid namespace ID: ")},
            {R"({"session":{"name":"my session","namespaceId":"ns1"}})",
             400,
             failure("Invalid name: Invalid resource name: 'my session'")},
            {R"({"session":{"name":"s2","namespaceId":"nsX"}})", 400, failure("Failed to create the testing environment: no policy for nsX")},
            {R"({"session":{"name":"/s1/","namespaceId":"ns1","lifetime":60,"description":""}})", 200, OK},
            {R"({"session":{"name":"s1","namespaceId":"ns1"}})",
             400,
             failure("The 's1' environment already exists.")},
        });
    // What the post of "/s1/" left behind: the cleaned name and the lifetime of 60. The empty
    // description is not answered at all, and last_use is 0 because no event has been run yet.
    const json session = json::parse(
        R"({"name":"s1","namespaceId":"ns1","lifetime":60,"entry_status":"ENABLED","last_use":0})");
    // Get does not clean the name, so "/s1" is not found although "s1" exists, and the text for an
    // empty name lacks the "Invalid name: " prefix that reload and delete put before it.
    testutils::expectAnswers(m_server,
                             "/_internal/tester/session/get",
                             {
                                 {"", 400, failure("Name cannot be empty")},
                                 {R"({"name":"/s1"})", 400, failure("The '/s1' environment does not exist.")},
                                 {R"({"name":"s1"})", 200, {{"status", "OK"}, {"session", session}}},
                             });
    testutils::expectAnswers(
        m_server, "/_internal/tester/table/get", {{"{}", 200, {{"status", "OK"}, {"sessions", {session}}}}});
    // Reload has to come first, since delete removes "s1" and the last row would then fail for
    // reload. Both clean the name, so "/s1" reaches the session "s1".
    for (const auto* path : {"/_internal/tester/session/reload", "/_internal/tester/session/delete"})
    {
        testutils::expectAnswers(m_server,
                                 path,
                                 {
                                     {"", 400, failure("Invalid name: Name cannot be empty")},
                                     {R"({"name":"a//b"})", 400, failure("Invalid name: Invalid resource name: 'a//b'")},
                                     {R"({"name":"s9"})", 400, failure("The 's9' environment does not exist.")},
                                     {R"({"name":"/s1"})", 200, OK},
                                 });
    }
    // Both loops are done and the table is empty. It is answered as an empty array, not left out,
    // and an empty request body is accepted like "{}".
    testutils::expectAnswers(
        m_server, "/_internal/tester/table/get", {{"", 200, json::parse(R"({"status":"OK","sessions":[]})")}});

    m_orchestrator->requestShutdown();
    // Drops the fixture's ownership after the shutdown, so that the weak pointers held by the
    // routes expire.
    m_orchestrator.reset();
    for (const auto* path : {"/_internal/tester/session/post", "/_internal/tester/session/delete",
                             "/_internal/tester/session/get", "/_internal/tester/session/reload",
                             "/_internal/tester/run/post"})
    {
        // The body "x" is not JSON, yet the answer is the 500 of a missing tester: the tester is
        // locked before the body is parsed.
        testutils::expectAnswers(m_server, path, {{"x", 500, failure("Error: Handler is not initialized")}});
    }
    auto gone = failure("Error: Handler is not initialized");
    // The table answer carries its empty session list even when it reports an error.
    gone["sessions"] = json::array();
    testutils::expectAnswers(m_server, "/_internal/tester/table/get", {{"", 500, gone}});
}

TEST_F(TesterHandlers, RunRefusals)
{
    // An ASSERT, because the rows for "s1" below would otherwise be refused for a missing
    // environment and say nothing about their own case.
    ASSERT_EQ(m_server.post("/_internal/tester/session/post", R"({"session":{"name":"s1","namespaceId":"ns1"}})").status,
              200);
    // The text for an empty name depends on whether a trace level is asked for. With "s9" the
    // missing environment is reported and not the unknown asset, and one unknown asset refuses the
    // run even beside a known one.
    testutils::expectAnswers(
        m_server,
        "/_internal/tester/run/post",
        {
            {R"({"name":"","event":"1:l:m"})", 400, failure("Environment name cannot be empty")},
            {R"({"name":"","event":"1:l:m","trace_level":"ALL"})",
             400,
             failure("Name cannot be empty")},
            {R"({"name":"s9","event":"1:l:m","asset_trace":["nope"]})",
             400,
             failure("The 's9' environment does not exist.")},
            {R"({"name":"s1","event":"1:l:m","trace_level":"ALL","asset_trace":["decoder/a/0","nope"]})",
             400,
             failure("Asset nope not found in store")},
            {R"({"name":"s1","event":"1:l:m","agentMetadata":{"a":1}})",
             400,
             failure("Field /agent_metadata cannot be empty")},
        });
    // Checked apart from the rows, which compare whole answers: here just the start of the text is
    // fixed, and the rest is the parser's own wording.
    const auto badEvent = m_server.post("/_internal/tester/run/post", R"({"name":"s1","event":""})");
    EXPECT_EQ(badEvent.status, 400);
    EXPECT_TRUE(badEvent.body["error"].get<std::string>().starts_with("Error parsing event: ")) << badEvent.body;
}

TEST_F(TesterHandlers, RunAnswersOutputTracesAndValidation)
{
    ASSERT_EQ(m_server.post("/_internal/tester/session/post", R"({"session":{"name":"s1","namespaceId":"ns1"}})").status,
              200);
    // The queue is the code of the first character of "1:loc:msg": '1' is 49, not 1. The rest of
    // that text gives the location and event.original, the agent comes from agent_metadata, and
    // "marks" is what the fake policy adds.
    const json output = json::parse(R"({"agent":{"id":"007"},"event":{"original":"msg"},"marks":{"a":true},
        "kelto":{"protocol":{"queue":49,"location":"loc"}}})");
    // The policy's "marks" is not in the schema, so the output is reported as invalid. The run
    // still answers 200 and OK: findings are part of the result, not a refusal.
    const json unknownMarks = json::parse(R"({"valid":false,"errors":[{"path":"marks","kind":"unknown_field"}]})");
    const json traced = json::parse(R"([{"asset":"decoder/a/0","success":true,"traces":["a ran"]}])");
    // ASSET_ONLY names the asset and its success but leaves out the trace texts that ALL returns.
    const json assetOnly = json::parse(R"([{"asset":"decoder/a/0","success":true,"traces":[]}])");
    // A fragment without braces; each body puts its own members before it and closes the object
    // after it.
    const std::string event = R"("event":"1:loc:msg","agent_metadata":{"agent":{"id":"007"}})";
    expectRuns(
        {
            {R"({"name":"s1",)" + event + "}",
             200,
             {{"status", "OK"}, {"result", {{"output", output}, {"asset_traces", json::array()}, {"validation", unknownMarks}}}}},
            // Every asset, and a repeated one once.
            {R"({"name":"s1","trace_level":"ALL",)" + event + "}",
             200,
             {{"status", "OK"}, {"result", {{"output", output}, {"asset_traces", traced}, {"validation", unknownMarks}}}}},
            {R"({"name":"s1","trace_level":"ASSET_ONLY","asset_trace":["decoder/a/0","decoder/a/0"],)" + event + "}",
             200,
             {{"status", "OK"}, {"result", {{"output", output}, {"asset_traces", assetOnly}, {"validation", unknownMarks}}}}},
        });

    // Without the validator the answer has no validation.
    m_schema.reset();
    // The route was added in SetUp and is not added again. That the reset shows in the next run
    // proves that the handler does not keep the schema alive itself.
    expectRuns(
        {{R"({"name":"s1",)" + event + "}",
          200,
          {{"status", "OK"}, {"result", {{"output", output}, {"asset_traces", json::array()}}}}}});
}

// A tester whose run is accepted but never finishes. The callback form of ingestTest is mocked,
// while the form returning a future is written by hand around a promise that is never set.
class SilentTester : public router::ITesterAPI
{
public:
    MOCK_METHOD(std::optional<base::Error>, postTestEntry, (const router::test::EntryPost&), (override));
    MOCK_METHOD(std::optional<base::Error>, deleteTestEntry, (const std::string&), (override));
    MOCK_METHOD((std::variant<router::test::Entry, base::Error>), getTestEntry, (const std::string&), (const, override));
    MOCK_METHOD(std::optional<base::Error>, reloadTestEntry, (const std::string&), (override));
    MOCK_METHOD(std::optional<base::Error>, renameTestEntry, (const std::string&, const std::string&), (override));
    MOCK_METHOD(std::list<router::test::Entry>, getTestEntries, (), (const, override));
    MOCK_METHOD(std::optional<base::Error>,
                ingestTest,
                (std::shared_ptr<::json::Json>&&, const router::test::Options&, router::test::TestCallback),
                (override));
    MOCK_METHOD((std::variant<std::unordered_set<std::string>, base::Error>),
                getAssets,
                (const std::string&),
                (const, override));
    MOCK_METHOD(std::int64_t, getTestTimeout, (), (const, override));

    // Never settles its result.
    std::future<handlers::TestResult> ingestTest(std::shared_ptr<::json::Json>&&, const router::test::Options&) override
    {
        // A promise hands out its future once and a second call throws, so each instance serves a
        // single run.
        return m_promise.get_future();
    }

private:
    // Kept as a member so that it outlives the wait. A promise destroyed unset would make the
    // future ready with a broken_promise error, and the run would not time out.
    std::promise<handlers::TestResult> m_promise;
};

TEST(TesterRunTimeout, AResultNeverSettledTimesOut)
{
    // Held until the test ends, since the route alone would not keep the tester alive. NiceMock
    // silences the warnings for calls without an expectation.
    auto tester = std::make_shared<::testing::NiceMock<SilentTester>>();
    // Without this the mock would return 0, the default for an integer, instead of a short but
    // real wait.
    ON_CALL(*tester, getTestTimeout()).WillByDefault(::testing::Return(50));
    testutils::ApiServer server;
    server.add(Method::POST,
               "/_internal/tester/run/post",
               handlers::runPost(tester, base::eventformat::parseQueueMessage, nullptr));
    server.start();
    // A timeout is answered with 400, like a refused request.
    testutils::expectAnswers(server,
                             "/_internal/tester/run/post",
                             {{R"({"name":"s1","event":"1:l:m"})", 400, failure("Timeout waiting for ingestTest")}});
}

// The output event against the shipped schema: (event, errors).
TEST(ValidateOutput, FindingsAgainstTheShippedSchema)
{
    const auto schema = shippedSchema();
    // A leading underscore counts as temporary at the top level only; "host._deep" is just an
    // unknown field. Null passes for a known field but not for an unknown name. Arrays are checked
    // by element, so tags[0] is reported while "y" passes, and an object in place of a keyword is
    // reported once, at the field itself.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"{}", "[]"},
        {R"({"host":{"name":"h","unknown_field":1}})", R"([{"path":"host.unknown_field","kind":"unknown_field"}])"},
        {R"({"_tmp":{"x":1}})", R"([{"path":"_tmp","kind":"temporary_field_not_allowed"}])"},
        {R"({"host":{"_deep":1}})", R"([{"path":"host._deep","kind":"unknown_field"}])"},
        {R"({"tags":[["x"],"y"]})",
         R"([{"path":"tags[0]","kind":"invalid_type","expected":"keyword","actual":"array"}])"},
        {R"({"tags":["x","y"]})", "[]"},
        {R"({"host":{"name":null},"source":{"port":null}})", "[]"},
        {R"({"nope":null})", R"([{"path":"nope","kind":"unknown_field"}])"},
        {R"({"source":{"port":"x"}})",
         R"([{"path":"source.port","kind":"invalid_type","expected":"long","actual":"string"}])"},
        {R"({"host":{"name":{"a":1}}})",
         R"([{"path":"host.name","kind":"invalid_type","expected":"keyword","actual":"object"}])"},
        {R"({"source":{"geo":{"location":{"lat":1.5,"lon":2}}}})", "[]"},
        // Sorted by path: "_" before letters, a parent before its members, a.b before a.c.
        {R"({"host":{"zz":1,"name":{"x":1},"aa":2},"_a":1,"host2":1})",
         R"([{"path":"_a","kind":"temporary_field_not_allowed"},{"path":"host.aa","kind":"unknown_field"},
             {"path":"host.name","kind":"invalid_type","expected":"keyword","actual":"object"},
             {"path":"host.zz","kind":"unknown_field"},{"path":"host2","kind":"unknown_field"}])"},
    };
    for (const auto& [event, errors] : cases)
    {
        const auto validation = handlers::validateOutput(::json::Json(std::string_view(event)), *schema);
        const auto printed = api::messageToJson(validation);
        // Must stop the test here, as std::get below would throw if the message could not be
        // printed.
        ASSERT_TRUE(std::holds_alternative<std::string>(printed));
        const auto expected = json::parse(errors);
        // "valid" follows from the row: true exactly when its error list is empty. Arrays compare
        // in order, so the sorting of the findings is checked too, while the order of members
        // within an object does not matter.
        EXPECT_EQ(json::parse(std::get<std::string>(printed)),
                  json({{"valid", expected.empty()}, {"errors", expected}}))
            << event;
    }
}
} // namespace
