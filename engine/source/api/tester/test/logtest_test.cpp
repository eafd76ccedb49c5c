// Tests of the log test routes over a real orchestrator: trace levels, tester-made
// sessions, run refusals and answers, clean-up, and timeouts.
#include <api/tester/handlers.hpp>
#include <api/tester/logtestSession.hpp>
#include <api/tester/results.hpp>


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
using Level = router::test::Options::TraceLevel;

json failure(const std::string& text)
{
    return {{"status", "ERROR"}, {"error", text}};
}
const json OK = {{"status", "OK"}};
// The form the tester gives its own namespaces: "logtest_" and six lower-case hexadecimal digits.
const std::string TESTER_NAMESPACE = "logtest_a1b2c3";

using schemftest::shippedSchema;

// Sets host.name and two temporary members.
routertest::PolicyMaker temporaryFieldsPolicy()
{
    // Called with the trace flag each time a policy is built, so traced and untraced runs get
    // terms that differ in the texts they return.
    return [](bool trace) -> std::shared_ptr<builder::IPolicy>
    {
        auto set = routertest::EventTerm::create(
            "set",
            [trace](std::shared_ptr<::json::Json> event)
            {
                // host.name is known to the schema and must reach the answer. The other two sit
                // under top-level names with a leading underscore, one a plain value and one an
                // object, and both must be gone from it.
                event->setString("web", "/host/name");
                event->setInt(1, "/_x");
                event->setString("tmp", "/_y/z");
                return trace ? routertest::Result(std::move(event), "SUCCESS", true)
                             : routertest::Result(std::move(event), true);
            });
        // Changes nothing in the event and just adds the text "set ran" when tracing. That is the
        // one text the expected trace lists; the "SUCCESS" of the term before it shows up as
        // success being true.
        auto note = routertest::EventTerm::create(
            "note",
            [trace](std::shared_ptr<::json::Json> event)
            { return routertest::Result(std::move(event), trace ? std::optional<std::string>("set ran") : std::nullopt, true); });
        // The chain carries the same name as the policy's one asset, which is the name the
        // answered trace is listed under. Its terms run in order, set before note.
        return std::make_shared<routertest::FakePolicy>("h",
                                                        std::unordered_set<base::Name> {base::Name("decoder/t/0")},
                                                        base::Chain::create("decoder/t/0", {set, note}));
    };
}

// The log-test handlers over a real orchestrator (fake policies) and a real content store.
class LogtestHandlers : public routertest::OrchestratorFixture
{
protected:
    void SetUp() override
    {
        OrchestratorFixture::SetUp();
        // Every name used in the delete test needs a policy, even those not of the tester's form,
        // or the session could not be created in the first place.
        for (const auto* ns : {"logtest_a1b2c3", "logtest_", "logtest_a1b2c3d", "mine"})
        {
            m_builder->set(ns, temporaryFieldsPolicy());
        }
        std::filesystem::create_directories(m_dir.path() / "content");
        std::filesystem::create_directories(m_dir.path() / "outputs");
        m_cmstore = std::make_shared<cm::store::CMStore>((m_dir.path() / "content").string(),
                                                         (m_dir.path() / "outputs").string());
        m_orchestrator = make();
        m_orchestrator->start();
        // Unlike the run route of the sessions, this one takes queue, location and event as
        // separate members, so the queue is a number from the start.
        m_server.add(Method::POST,
                     "/logtest",
                     handlers::publicRunPost(m_orchestrator, base::eventformat::makeQueueEvent, m_schema));
        // Same path as the run, told apart by the method. It needs both objects: the orchestrator
        // for the session and the store for the namespace behind it.
        m_server.add(Method::DELETE, "/logtest", handlers::logtestDelete(m_orchestrator, m_cmstore));
        m_server.start();
    }

    // Creates the entry straight in the orchestrator, so a test can pair any namespace with any
    // description. A failed ASSERT leaves this helper only; the test calling it goes on.
    void session(const std::string& name, const std::string& ns, std::optional<std::string> description)
    {
        ASSERT_EQ(routertest::error(m_orchestrator->postTestEntry({name, cm::store::NamespaceId(ns), description, 0})),
                  "ok");
    }

    // Sends its rows as DELETE requests in the order given, so a later row sees what an earlier
    // one removed.
    void expectDeletes(const std::vector<testutils::ApiCase>& cases)
    {
        for (const auto& [body, status, answer] : cases)
        {
            const auto got = m_server.del("/logtest", body);
            EXPECT_EQ(got.status, status) << body;
            EXPECT_EQ(got.body, answer) << body;
        }
    }

    // Runs without the members the tester stamps on each event.
    json run(const std::string& body, int status = 200)
    {
        auto got = m_server.post("/logtest", body);
        EXPECT_EQ(got.status, status) << body << ": " << got.body.dump();
        // Asked first because refused runs come through here as well: operator[] on their body
        // would add a "result" member and spoil the comparison with the plain error.
        if (got.body.contains("result"))
        {
            auto& output = got.body["result"]["output"];
            output.erase("@timestamp");
            // The protocol and agent members of "kelto" stay, as the tests compare them.
            output["kelto"].erase("event");
        }
        return got.body;
    }

    std::shared_ptr<cm::store::CMStore> m_cmstore;
    std::shared_ptr<schemf::Schema> m_schema = shippedSchema();
    // Last member, so the server is destroyed before the schema and the store that its routes
    // refer to.
    testutils::ApiServer m_server;
};

TEST(LogtestTraceLevel, TextsInAnyCase)
{
    // An empty text means NONE, while an unknown one gives nullopt, which the run route turns into
    // its "Invalid trace level" refusal. Case is ignored but spaces are not: neither "asset only"
    // nor "ALL " with its trailing space is accepted.
    const std::vector<std::pair<std::string, std::optional<Level>>> cases {
        {"", Level::NONE},           {"none", Level::NONE},     {"asset_only", Level::ASSET_ONLY},
        {"All", Level::ALL},         {"ALL", Level::ALL},       {"asset only", std::nullopt},
        {"FULL", std::nullopt},      {"ALL ", std::nullopt},
    };
    for (const auto& [text, level] : cases)
    {
        EXPECT_EQ(handlers::parseTraceLevel(text), level) << text;
    }
}

TEST(LogtestSession, TesterMadeNeedsTheTesterNameAndDescription)
{
    const std::string mark(api::tester::LOGTEST_DESCRIPTION);
    // Both conditions are needed. The first false rows have a fitting namespace with a foreign or
    // absent description; the others carry the right description and miss the form by one detail:
    // no digits, five, seven, upper case, or a "g". "xlogtest_a1b2c" has the right length of 14
    // but the wrong start.
    const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> cases {
        {"logtest_a1b2c3", mark, true},     {"logtest_000fff", mark, true},
        {"logtest_a1b2c3", "mine", false},  {"logtest_a1b2c3", std::nullopt, false},
        {"logtest_", mark, false},          {"logtest_a1b2c", mark, false},
        {"logtest_a1b2c3d", mark, false},   {"logtest_A1B2C3", mark, false},
        {"logtest_a1b2cg", mark, false},    {"xlogtest_a1b2c", mark, false},
    };
    for (const auto& [ns, description, made] : cases)
    {
        EXPECT_EQ(api::tester::isTesterMade({"s", cm::store::NamespaceId(ns), description, 0}), made) << ns;
    }
}

TEST_F(LogtestHandlers, RunRefusals)
{
    // Needed by the "space":"s1" of the rows, so that each is refused for its own fault and not
    // for a missing session.
    session("s1", TESTER_NAMESPACE, std::string(api::tester::LOGTEST_DESCRIPTION));
    // The members that are valid in every row using it; each row adds the one that is to be
    // refused.
    const std::string line = R"("location":"loc","event":"msg","space":"s1")";
    // A missing queue and a queue of 0 get the same text, while 128 is the first value above the
    // range. Metadata is refused for a second top-level key even beside "kelto", for a "kelto"
    // that is not an object, and for a path the schema does not know, which the text names in
    // full. An event of nothing but white space counts as empty. The empty location is caught
    // later, when the event is built, hence the "Error parsing event" prefix.
    testutils::expectAnswers(
        m_server,
        "/logtest",
        {
            {"{" + line + "}", 400, failure("queue is required and must be non-zero (1..127)")},
            {R"({"queue":0,)" + line + "}", 400, failure("queue is required and must be non-zero (1..127)")},
            {R"({"queue":128,)" + line + "}", 400, failure("Invalid queue: 128 (must be 1..127)")},
            {R"({"queue":1,"trace_level":"asset only",)" + line + "}",
             400,
             failure("Invalid trace level: asset only. Only support: NONE, ASSET_ONLY, ALL")},
            {R"({"queue":1,"trace_level":"FULL",)" + line + "}",
             400,
             failure("Invalid trace level: FULL. Only support: NONE, ASSET_ONLY, ALL")},
            {R"({"queue":1,"metadata":{"kelto":{},"agent":{}},)" + line + "}",
             400,
             failure("If not empty metadata must contain only 'kelto' as the top-level key")},
            {R"({"queue":1,"metadata":{"agent":{}},)" + line + "}",
             400,
             failure("Metadata should contain 'kelto' as root")},
            {R"({"queue":1,"metadata":{"kelto":"x"},)" + line + "}",
             400,
             failure("Metadata should contain 'kelto' as root")},
            {R"({"queue":1,"metadata":{"kelto":{"agent":{"id":"001","foo":1}}},)" + line + "}",
             400,
             failure("Metadata field 'kelto.agent.foo' doesn't exist or doesn't match the expected one from the schema")},
            {R"({"queue":1,"metadata":{"kelto":{"agent":{"id":{"x":1}}}},)" + line + "}",
             400,
             failure("Metadata field 'kelto.agent.id.x' doesn't exist or doesn't match the expected one from the schema")},
            {R"({"queue":1,"location":"loc","event":" \t\r\n","space":"s1"})",
             400,
             failure("event is required and cannot be empty")},
            {R"({"queue":1,"location":"loc","event":"msg"})", 400, failure("space is required and cannot be empty")},
            {R"({"queue":1,"location":"","event":"msg","space":"s1"})",
             400,
             failure("Error parsing event: Invalid format: location cannot be empty")},
            {R"({"queue":1,"trace_level":"all","location":"loc","event":"msg","space":"s9"})",
             400,
             failure("The 's9' environment does not exist.")},
        });
}

TEST_F(LogtestHandlers, RunAnswersTheOutputWithoutTemporaryMembers)
{
    session("s1", TESTER_NAMESPACE, std::string(api::tester::LOGTEST_DESCRIPTION));
    // 127 is the upper end of the allowed range and arrives as the number sent. The agent stays
    // under "kelto", where the metadata had it, and neither "_x" nor "_y" is left of what the
    // policy set.
    const json output = json::parse(R"({"host":{"name":"web"},"event":{"original":"m"},
        "kelto":{"protocol":{"queue":127,"location":"loc"},"agent":{"id":"001"}}})");
    // Shows that the output is validated after the temporary members are removed; left in, they
    // would be reported as temporary_field_not_allowed.
    const json valid = json::parse(R"({"valid":true,"errors":[]})");
    const json traced = json::parse(R"([{"asset":"decoder/t/0","success":true,"traces":["set ran"]}])");
    const std::string line = R"("queue":127,"location":"loc","event":"m","space":"s1","metadata":{"kelto":{"agent":{"id":"001"}}})";
    // "All" in mixed case asks for full traces, as the level is read without regard to case.
    EXPECT_EQ(run("{" + line + R"(,"trace_level":"All"})"),
              json({{"status", "OK"}, {"result", {{"output", output}, {"asset_traces", traced}, {"validation", valid}}}}));
    // Without a trace level the list of traces is still present, but empty.
    EXPECT_EQ(run("{" + line + "}"),
              json({{"status", "OK"},
                    {"result", {{"output", output}, {"asset_traces", json::array()}, {"validation", valid}}}}));

    // The single "kelto" member holding an empty object passes and reaches the event unchanged.
    auto empty = run(R"({"queue":1,"location":"loc","event":"m","space":"s1","metadata":{"kelto":{}}})");
    // With nothing from the metadata, only the protocol member is left under "kelto", since run()
    // has taken out "event".
    EXPECT_EQ(empty["result"]["output"]["kelto"], json::parse(R"({"protocol":{"queue":1,"location":"loc"}})"));

    // Without the schema: metadata cannot be checked, a run without it still answers.
    m_schema.reset();
    // The same body was accepted above: it carries metadata, and without a schema that is refused
    // rather than passed on unchecked.
    EXPECT_EQ(run("{" + line + "}", 400), failure("Schema is not available"));
    auto plain = run(R"({"queue":1,"location":"loc","event":"m","space":"s1"})");
    EXPECT_EQ(plain["status"], "OK");
    // The member is left out entirely, so a caller can tell "not validated" from "valid".
    EXPECT_FALSE(plain["result"].contains("validation"));
}

TEST_F(LogtestHandlers, DeleteRemovesOnlyWhatTheTesterMade)
{
    const std::string mark(api::tester::LOGTEST_DESCRIPTION);
    // The orchestrator's fake policies do not need the namespace in the store. It is created here
    // so that its removal can be seen below.
    m_cmstore->createNamespace(cm::store::NamespaceId(TESTER_NAMESPACE));
    // Only "s1" has both the tester's namespace form and its description. "short" has no digits,
    // "user" has seven, "posted" has the right namespace with a description of its own, and "mine"
    // has neither.
    session("s1", TESTER_NAMESPACE, mark);
    session("short", "logtest_", mark);
    session("user", "logtest_a1b2c3d", mark);
    session("posted", TESTER_NAMESPACE, "my own");
    session("mine", "mine", std::nullopt);
    const auto refusal = [](const std::string& space, const std::string& ns)
    { return failure("Refusing to delete space '" + space + "': its namespace '" + ns + "' was not created by the tester"); };
    // Deleting a space that does not exist answers OK, so a request can be repeated: "s1" succeeds
    // twice. The refusals come before "s1" is removed, while "posted" still shares its namespace.
    expectDeletes({
        {"", 400, failure("space is required and cannot be empty")},
        {R"({"space":"none"})", 200, OK},
        {R"({"space":"short"})", 400, refusal("short", "logtest_")},
        {R"({"space":"user"})", 400, refusal("user", "logtest_a1b2c3d")},
        {R"({"space":"posted"})", 400, refusal("posted", TESTER_NAMESPACE)},
        {R"({"space":"mine"})", 400, refusal("mine", "mine")},
        {R"({"space":"s1"})", 200, OK},
        // Nothing is left to remove.
        {R"({"space":"s1"})", 200, OK},
    });
    EXPECT_FALSE(m_cmstore->existsNamespace(cm::store::NamespaceId(TESTER_NAMESPACE)));
    // The session has gone together with its namespace. The error helper returns the error's text,
    // or "ok" when there is none.
    EXPECT_EQ(routertest::error(m_orchestrator->getTestEntry("s1")), "The 's1' environment does not exist.");
    // A refused delete must leave the session in place, also for "posted", whose namespace was
    // removed along with "s1".
    for (const auto* kept : {"short", "user", "posted", "mine"})
    {
        EXPECT_EQ(routertest::error(m_orchestrator->getTestEntry(kept)), "ok") << kept;
    }

    // A namespace already gone is skipped, so a repeated request finishes the clean-up.
    m_builder->set("logtest_000fff", temporaryFieldsPolicy());
    // Its namespace has a policy but was never created in the store, so there is only the session
    // to remove.
    session("s2", "logtest_000fff", mark);
    expectDeletes({{R"({"space":"s2"})", 200, OK}});

    // The fixture was the owner, so the route now finds no store. "s1" is long gone and would
    // answer OK, which shows that the store is checked before the session is looked up.
    m_cmstore.reset();
    expectDeletes({{R"({"space":"s1"})", 400, failure("CMStore is not available")}});
    m_orchestrator->requestShutdown();
    m_orchestrator.reset();
    // Store and tester are both gone now and the tester is the one reported, so it is checked
    // first. Its absence gives 500, that of the store 400.
    expectDeletes({{R"({"space":"s1"})", 500, failure("Error: Handler is not initialized")}});
    // "{}" would be refused for its missing queue, so this also shows that the tester is locked
    // before the body is checked.
    EXPECT_EQ(m_server.post("/logtest", "{}").body, failure("Error: Handler is not initialized"));
}

// Accepts a run and never finishes it. The other methods return plain values, so nothing but the
// wait can end the request.
class NeverSettles : public router::ITesterAPI
{
public:
    std::optional<base::Error> postTestEntry(const router::test::EntryPost&) override { return std::nullopt; }
    std::optional<base::Error> deleteTestEntry(const std::string&) override { return std::nullopt; }
    std::variant<router::test::Entry, base::Error> getTestEntry(const std::string&) const override
    {
        return base::Error {"none"};
    }
    std::optional<base::Error> reloadTestEntry(const std::string&) override { return std::nullopt; }
    std::optional<base::Error> renameTestEntry(const std::string&, const std::string&) override { return std::nullopt; }
    std::list<router::test::Entry> getTestEntries() const override { return {}; }
    std::optional<base::Error>
    ingestTest(std::shared_ptr<::json::Json>&&, const router::test::Options&, router::test::TestCallback) override
    {
        return std::nullopt;
    }
    std::future<handlers::TestResult> ingestTest(std::shared_ptr<::json::Json>&&, const router::test::Options&) override
    {
        // Can be called once per instance, as a promise gives out its future a single time. The
        // promise has to stay alive and unset: destroying it would end the wait with a
        // broken_promise error instead of a timeout.
        return m_promise.get_future();
    }
    std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string&) const override
    {
        return std::unordered_set<std::string> {};
    }
    // Bounds the wait for the future; short, so the test ends quickly.
    std::int64_t getTestTimeout() const override { return 50; }

private:
    std::promise<handlers::TestResult> m_promise;
};

TEST(LogtestRun, AResultNeverSettledTimesOut)
{
    // The test keeps the tester alive, since the route holds it weakly and would otherwise answer
    // that the handler is not initialized.
    auto tester = std::make_shared<NeverSettles>();
    testutils::ApiServer server;
    // No schema is needed: the request has no metadata to check, and the run ends before there is
    // an output to validate.
    server.add(Method::POST, "/logtest", handlers::publicRunPost(tester, base::eventformat::makeQueueEvent, nullptr));
    server.start();
    testutils::expectAnswers(server,
                             "/logtest",
                             {{R"({"queue":1,"location":"l","event":"m","space":"s1"})",
                               400,
                               failure("Timeout waiting for ingestTest")}});
}
} // namespace
