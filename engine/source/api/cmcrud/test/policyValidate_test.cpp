// Tests of the policy validation route against a real orchestrator and tester: refusals,
// clean-up, the log test road, tester faults and concurrent loads.
#include <api/cmcrud/handlers.hpp>
#include <api/tester/handlers.hpp>
#include <api/tester/logtestSession.hpp>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/eventformat.hpp>

#include "contentFixture.hpp"
#include "orchestratorFixture.hpp"

namespace
{
using nlohmann::json;
using apitest::failure;
using apitest::OK;
using httpsrv::Method;

// Drives the policy validation route through a running API server and, after the requests,
// compares the namespaces in the CRUD service and the sessions in the orchestrator with what
// should be left. The fixture gives the route a tester wrapper that forwards to the real
// orchestrator and can be told to refuse a rename or a delete, so the clean-up after a tester
// fault can be seen too. A load imports the policy under a temporary namespace, builds a session
// on it and renames that session to the space. The namespace and session lists are read from the
// services directly, not through the route.
const char* const VALIDATE = "/content/validate/policy";

// Splices the content in as raw JSON, so it must already be a valid document, while the space goes
// between quotes without escaping. With content {}, space s1 and load false the body is
// {"full_policy":{},"space":"s1","load_in_tester":false}.
std::string validation(const std::string& content, const std::string& space, bool load)
{
    return R"({"full_policy":)" + content + R"(,"space":")" + space + R"(","load_in_tester":)" + (load ? "true" : "false")
           + "}";
}

// The orchestrator's tester, refusing to rename or to delete the sessions named in its lists.
class FaultyTester : public router::ITesterAPI
{
public:
    // Shares ownership of the wrapped tester, so the orchestrator lives at least as long as this
    // object does.
    explicit FaultyTester(std::shared_ptr<router::ITesterAPI> inner)
        : m_inner(std::move(inner))
    {
    }
    std::optional<base::Error> postTestEntry(const router::test::EntryPost& entry) override
    {
        return m_inner->postTestEntry(entry);
    }
    std::optional<base::Error> deleteTestEntry(const std::string& name) override
    {
        // Matches the exact name and returns before forwarding, so a refused session really stays
        // in the orchestrator. Sessions with other names, such as the temporary one of a load, can
        // still be deleted.
        if (std::find(refuseDelete.begin(), refuseDelete.end(), name) != refuseDelete.end())
        {
            return base::Error {"session busy"};
        }
        return m_inner->deleteTestEntry(name);
    }
    std::variant<router::test::Entry, base::Error> getTestEntry(const std::string& name) const override
    {
        return m_inner->getTestEntry(name);
    }
    std::optional<base::Error> reloadTestEntry(const std::string& name) override { return m_inner->reloadTestEntry(name); }
    std::optional<base::Error> renameTestEntry(const std::string& from, const std::string& to) override
    {
        // A refused rename is not forwarded, so the session keeps its temporary name and the route
        // has to clear it away under that name.
        return refuseRename ? std::optional<base::Error>(base::Error {"rename refused"}) : m_inner->renameTestEntry(from, to);
    }
    std::list<router::test::Entry> getTestEntries() const override { return m_inner->getTestEntries(); }
    std::future<std::variant<router::test::Output, base::Error>> ingestTest(std::shared_ptr<::json::Json>&& event,
                                                                           const router::test::Options& options) override
    {
        return m_inner->ingestTest(std::move(event), options);
    }
    std::optional<base::Error> ingestTest(std::shared_ptr<::json::Json>&& event,
                                          const router::test::Options& options,
                                          router::test::TestCallback callback) override
    {
        return m_inner->ingestTest(std::move(event), options, std::move(callback));
    }
    std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string& name) const override
    {
        return m_inner->getAssets(name);
    }
    std::int64_t getTestTimeout() const override { return m_inner->getTestTimeout(); }

    // Plain members without a lock: change them only between requests, while no handler can be
    // reading them.
    bool refuseRename {false};
    std::vector<std::string> refuseDelete;

private:
    std::shared_ptr<router::ITesterAPI> m_inner;
};

// The policy route, the log test and the namespace list over the real CRUD
// service, the engine's builder and a real orchestrator building with it.
class PolicyValidation : public routertest::OrchestratorFixture
{
protected:
    void SetUp() override
    {
        OrchestratorFixture::SetUp();
        auto o = options();
        // The sessions are built by the real validator, so a policy that cannot be built fails
        // here as a tester error instead of passing through a stub.
        o.builder = m_services.validator;
        o.testTimeout = 5000;
        m_orchestrator = std::make_shared<router::Orchestrator>(o);
        m_orchestrator->start();
        // Only the validation route goes through the wrapper. The log test routes below get the
        // orchestrator itself, so the refusals set on m_tester do not reach them.
        m_tester = std::make_shared<FaultyTester>(m_orchestrator);
        m_server.add(Method::POST, VALIDATE, api::cmcrud::handlers::policyValidate(m_services.crud, m_tester));
        m_server.add(Method::POST,
                     "/logtest",
                     api::tester::handlers::publicRunPost(
                         m_orchestrator, base::eventformat::makeQueueEvent, m_services.builders.schema));
        m_server.add(Method::DELETE, "/logtest", api::tester::handlers::logtestDelete(m_orchestrator, m_services.store));
        // Started once the three routes are in place, so no request can arrive before its handler
        // is registered.
        m_server.start();
    }

    std::vector<std::string> namespaces() const
    {
        std::vector<std::string> names;
        for (const auto& id : m_services.crud->listNamespaces())
        {
            names.push_back(id.toStr());
        }
        // Sorted so that the tests can compare whole vectors without depending on the order in
        // which the service lists them.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> sessions() const
    {
        std::vector<std::string> names;
        for (const auto& entry : m_orchestrator->getTestEntries())
        {
            // Joins name and namespace, as in s2@logtest_a1b2c3, so one comparison shows both
            // which sessions exist and what each is built on.
            names.push_back(entry.name + "@" + entry.namespaceId.toStr());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The session named after the space: its namespace, or "" without one.
    std::string sessionNamespace(const std::string& space) const
    {
        // The lookup returns an entry or an error. Turning the error into an empty string lets a
        // missing session fail a name comparison instead of throwing from std::get.
        auto entry = m_orchestrator->getTestEntry(space);
        return std::holds_alternative<router::test::Entry>(entry)
                   ? std::get<router::test::Entry>(entry).namespaceId.toStr()
                   : "";
    }

    apitest::ContentServices m_services;
    std::shared_ptr<FaultyTester> m_tester;
    // Declared last and so destroyed first: the server goes before the tester and the services
    // that its routes were given.
    testutils::ApiServer m_server;
};

TEST_F(PolicyValidation, Refusals)
{
    const auto content = apitest::importDocument();
    testutils::expectAnswers(m_server,
                             VALIDATE,
                             {
                                 {R"({"space":"s1"})", 400, failure("Missing full policy")},
                                 {R"({"space":"s1","full_policy":{}})", 400, failure("Missing full policy")},
                                 {R"({"full_policy":)" + content + "}", 400, failure("Field /space cannot be empty")},
                             });
    // Still empty, so these three bodies were turned down before the import. An empty full_policy
    // object counts as a missing one.
    EXPECT_FALSE(m_services.crud->lastImport);

    // Import failures: the service's text, nothing left behind.
    const std::vector<std::pair<std::string, std::string>> failures {
        {validation(R"({"policy":{},"resources":{},"x":1})", "s1", false),
         "Invalid namespace import JSON: root object must contain exactly 2 keys: 'policy' and 'resources'"},
        {validation(content, "a-b", true),
         "'origin_space' contains invalid characters: 'a-b'. Only alphanumeric and underscores are allowed."},
    };
    // The first body has a third root key and does not load; the second has a bad space and does.
    // Between them they fail the import on both the validating and the loading path.
    for (const auto& [body, cause] : failures)
    {
        const auto got = m_server.post(VALIDATE, body);
        EXPECT_EQ(got.status, 400) << body;
        const auto error = got.body.value("error", std::string());
        // gtest's matcher, not std::regex: libstdc++'s regex compiler trips g++'s uninitialised-use check.
        EXPECT_THAT(error,
                    ::testing::MatchesRegex("Failed to import namespace '(tmp_policy_validate|logtest)_[0-9a-f]{6}': .*"));
        // The message wraps the service's own text after the random namespace name, so the cause
        // is searched for instead of comparing the whole string.
        EXPECT_NE(error.find(cause), std::string::npos) << error;
    }
    EXPECT_TRUE(namespaces().empty());
    EXPECT_TRUE(sessions().empty());
}

TEST_F(PolicyValidation, ValidationLeavesNothingBehind)
{
    // An unrelated namespace that has to survive each case, which shows that the clean-up removes
    // just what the request itself created.
    m_services.crud->createNamespace(cm::store::NamespaceId("kept"));
    // The last two cases ask for a load and still expect no session: a policy that is disabled or
    // has no integrations is answered with OK but not kept in the tester.
    const struct
    {
        std::string what;
        std::string content;
        bool load;
        int status;
        std::string errorPrefix;
    } cases[] = {
        {"valid", apitest::importDocument(), false, 200, ""},
        {"without integrations", apitest::importDocument(true, false), false, 200, ""},
        {"disabled", apitest::importDocument(false), false, 200, ""},
        {"without integrations, loaded", apitest::importDocument(true, false), true, 200, ""},
        {"disabled, loaded", apitest::importDocument(false), true, 200, ""},
    };
    for (const auto& c : cases)
    {
        const auto got = m_server.post(VALIDATE, validation(c.content, "s1", c.load));
        EXPECT_EQ(got.status, c.status) << c.what << ": " << got.body.dump();
        EXPECT_EQ(got.body, OK) << c.what;
        // Holds the latest import, so it has to be read after this case's post and before the next
        // one.
        const auto& imported = *m_services.crud->lastImport;
        // The load flag picks the prefix, and six lowercase hex digits follow, as in
        // logtest_a1b2c3.
        EXPECT_THAT(imported.id,
                    ::testing::MatchesRegex(std::string(c.load ? "logtest_" : "tmp_policy_validate_") + "[0-9a-f]{6}"));
        EXPECT_TRUE(imported.force) << c.what;
        EXPECT_EQ(imported.originSpace, "s1") << c.what;
        // Compared as parsed JSON, so spacing and key order do not matter.
        EXPECT_EQ(json::parse(imported.document), json::parse(c.content)) << c.what;
        EXPECT_EQ(namespaces(), std::vector<std::string> {"kept"}) << c.what;
        EXPECT_TRUE(sessions().empty()) << c.what;
    }

    // With force the import takes a decoder the builder cannot build; the tester refuses it.
    auto broken = json::parse(apitest::importDocument());
    // Gives the first decoder a port that is not a number. The document is still well formed, so
    // only building the session can reveal the fault.
    broken["resources"]["decoders"][0]["normalize"] = json::parse(R"([{"map":[{"source.port":"abc"}]}])");
    const auto got = m_server.post(VALIDATE, validation(broken.dump(), "s1", false));
    EXPECT_EQ(got.status, 400);
    // The error has to name the offending field, so the builder's reason must reach the client.
    EXPECT_NE(got.body.value("error", std::string()).find("source.port"), std::string::npos)
        << got.body;
    EXPECT_EQ(namespaces(), std::vector<std::string> {"kept"});
    EXPECT_TRUE(sessions().empty());
}

TEST_F(PolicyValidation, TheLogTestRoad)
{
    // The description that a load puts on its session. AUserSessionIsNeverReplaced posts a session
    // with another description and sees it refused.
    const auto mark = std::string(api::tester::LOGTEST_DESCRIPTION);
    testutils::expectAnswers(m_server, VALIDATE, {{validation(apitest::importDocument(), "s1", true), 200, OK}});
    const auto first = sessionNamespace("s1");
    // An assertion, because a missing session gives an empty string here and std::get on the next
    // line would throw.
    ASSERT_THAT(first, ::testing::MatchesRegex("logtest_[0-9a-f]{6}"));
    EXPECT_EQ(std::get<router::test::Entry>(m_orchestrator->getTestEntry("s1")).description, mark);
    EXPECT_EQ(namespaces(), std::vector<std::string> {first});

    // Kept non-const on purpose of the lookups below: on a mutable document nlohmann's operator[]
    // turns a missing key into null, so the expectation fails with a readable message.
    auto run = m_server.post("/logtest", R"({"queue":1,"location":"loc","event":"m","space":"s1","trace_level":"ALL"})");
    ASSERT_EQ(run.status, 200) << run.body.dump();
    auto& output = run.body["result"]["output"];
    EXPECT_EQ(output["host"], json({{"name", "web"}}));
    EXPECT_EQ(output["event"]["original"], "m");
    // Fields that start with an underscore must not appear in the output shown to the client.
    for (const auto& [name, value] : output.items())
    {
        EXPECT_FALSE(name.starts_with("_")) << name;
    }
    EXPECT_EQ(run.body["result"]["asset_traces"][0]["asset"], "decoder/root/0") << run.body.dump();
    EXPECT_EQ(run.body["result"]["asset_traces"][0]["success"], true) << run.body.dump();
    EXPECT_EQ(run.body["result"]["validation"]["valid"], true) << run.body.dump();

    // Loading again replaces the session and retires its namespace.
    testutils::expectAnswers(m_server, VALIDATE, {{validation(apitest::importDocument(), "s1", true), 200, OK}});
    // The space keeps its name while the namespace under it changes, because each load imports
    // under a new random name. That the list holds only the second one shows the first was
    // removed.
    const auto second = sessionNamespace("s1");
    EXPECT_NE(second, first);
    EXPECT_EQ(namespaces(), std::vector<std::string> {second});

    // Deleting through the log test route has to remove the namespace along with the session, or
    // each load would leave one behind.
    const auto removed = m_server.del("/logtest", R"({"space":"s1"})");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, OK);
    EXPECT_TRUE(namespaces().empty());
    EXPECT_TRUE(sessions().empty());

    // A disabled policy unloads a tester-made session, and answers OK without one.
    testutils::expectAnswers(m_server,
                             VALIDATE,
                             {
                                 {validation(apitest::importDocument(), "s1", true), 200, OK},
                                 {validation(apitest::importDocument(false), "s1", true), 200, OK},
                                 {validation(apitest::importDocument(false), "s1", true), 200, OK},
                             });
    EXPECT_TRUE(namespaces().empty());
    EXPECT_TRUE(sessions().empty());
}

TEST_F(PolicyValidation, AUserSessionIsNeverReplaced)
{
    // The user's own session, on a namespace that only looks like the tester's.
    m_services.crud->importNamespace(cm::store::NamespaceId("logtest_a1b2c3"), apitest::importDocument(), true, "");
    // Posted straight to the orchestrator, so the session carries the user's own description even
    // though its namespace matches the pattern of a loaded one.
    ASSERT_EQ(routertest::error(m_orchestrator->postTestEntry(
                  {"s2", cm::store::NamespaceId("logtest_a1b2c3"), std::string("my session"), 0})),
              "ok");
    const auto refusal =
        failure("Refusing to replace space 's2': its namespace 'logtest_a1b2c3' was not created by the tester");
    // Both directions are refused with the same text: the enabled policy would replace the session
    // and the disabled one would unload it.
    testutils::expectAnswers(m_server,
                             VALIDATE,
                             {
                                 {validation(apitest::importDocument(), "s2", true), 400, refusal},
                                 {validation(apitest::importDocument(false), "s2", true), 400, refusal},
                             });
    // Only the user's namespace is left, so the refused load also dropped whatever it had imported
    // for itself.
    EXPECT_EQ(namespaces(), std::vector<std::string> {"logtest_a1b2c3"});
    EXPECT_EQ(sessions(), std::vector<std::string> {"s2@logtest_a1b2c3"});
    EXPECT_EQ(m_server.del("/logtest", R"({"space":"s2"})").body,
              failure("Refusing to delete space 's2': its namespace 'logtest_a1b2c3' was not created by the tester"));
    EXPECT_EQ(namespaces(), std::vector<std::string> {"logtest_a1b2c3"});
}

TEST_F(PolicyValidation, TesterRefusals)
{
    const auto load = validation(apitest::importDocument(), "s1", true);
    // A refused rename leaves neither the temporary session nor its namespace.
    m_tester->refuseRename = true;
    testutils::expectAnswers(m_server, VALIDATE, {{load, 400, failure("rename refused")}});
    EXPECT_TRUE(namespaces().empty());
    EXPECT_TRUE(sessions().empty());

    m_tester->refuseRename = false;
    testutils::expectAnswers(m_server, VALIDATE, {{load, 200, OK}});
    const auto loaded = sessionNamespace("s1");
    // The session to replace cannot go: the new content is dropped, the old one stays.
    m_tester->refuseDelete = {"s1"};
    testutils::expectAnswers(m_server, VALIDATE, {{load, 400, failure("Cleanup: failed deleting session 's1': session busy")}});
    EXPECT_EQ(sessions(), std::vector<std::string> {"s1@" + loaded});
    EXPECT_EQ(namespaces(), std::vector<std::string> {loaded});
    // Unloading still removes the namespace of a session it could not delete.
    testutils::expectAnswers(m_server,
                             VALIDATE,
                             {{validation(apitest::importDocument(false), "s1", true),
                               400,
                               failure("Cleanup: failed deleting session 's1': session busy")}});
    EXPECT_TRUE(namespaces().empty());
}

TEST_F(PolicyValidation, ConcurrentLoadsLeaveOneSession)
{
    std::vector<std::thread> loads;
    std::atomic<int> answered {0};
    for (int i = 0; i < 4; ++i)
    {
        loads.emplace_back(
            [&]
            {
                // The threads only count successes; the expectations are checked on the main
                // thread after the joins.
                if (m_server.post(VALIDATE, validation(apitest::importDocument(), "s1", true)).status == 200)
                {
                    ++answered;
                }
            });
    }
    // Joined before the results are read, and before the locals captured by reference go out of
    // scope.
    for (auto& load : loads)
    {
        load.join();
    }
    EXPECT_EQ(answered.load(), 4);
    // With no session this would be empty, and the expected s1@ would not match an empty list. The
    // last check then shows that the namespaces of the replaced loads are gone.
    const auto ns = sessionNamespace("s1");
    EXPECT_EQ(sessions(), std::vector<std::string> {"s1@" + ns});
    EXPECT_EQ(namespaces(), std::vector<std::string> {ns});
}

TEST_F(PolicyValidation, GoneServices)
{
    m_orchestrator->requestShutdown();
    // Not enough to release the orchestrator, because the wrapper shares it through m_inner;
    // m_tester has to go as well.
    m_orchestrator.reset();
    m_tester.reset();
    // The empty body is not what gets reported, so the tester is checked before the request's
    // fields.
    testutils::expectAnswers(m_server, VALIDATE, {{"", 400, failure("Tester API is not available")}});
    m_services.crud.reset();
    // The tester is still gone, yet the answer changes from 400 to 500: the CRUD service is
    // checked first.
    testutils::expectAnswers(m_server, VALIDATE, {{"", 500, failure("Error: Handler is not initialized")}});
}
} // namespace
