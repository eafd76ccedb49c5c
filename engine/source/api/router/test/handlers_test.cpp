// Tests of the router routes over a real orchestrator and content store: name checks,
// uptimes of enabled routes, an empty table and a gone router.
#include <api/router/handlers.hpp>

#include <atomic>
#include <filesystem>

#include <cmstore/cmstore.hpp>
#include <testutils/apiServer.hpp>

#include "orchestratorFixture.hpp"

namespace
{
using nlohmann::json;
using testutils::ApiCase;
namespace handlers = api::router::handlers;

json failure(const std::string& text)
{
    return {{"status", "ERROR"}, {"error", text}};
}
const json OK = {{"status", "OK"}};

// The six route handlers of a real orchestrator (fake policies) and content
// store, on a real server; the listing handlers read the clock `m_clock`.
class RouteHandlers : public routertest::OrchestratorFixture
{
protected:
    void SetUp() override
    {
        OrchestratorFixture::SetUp();
        m_builder->set("ns1", routertest::markingPolicy("a", "h1"));
        m_builder->set("ns2", routertest::markingPolicy("b", "h2"));
        std::filesystem::create_directories(m_dir.path() / "content");
        std::filesystem::create_directories(m_dir.path() / "outputs");
        m_cmstore = std::make_shared<cm::store::CMStore>((m_dir.path() / "content").string(),
                                                         (m_dir.path() / "outputs").string());
    }

    void serve()
    {
        m_orchestrator = make();
        m_orchestrator->start();
        const auto clock = [now = m_clock] { return portald::common::TEST_systemAt(now->load()); };
        using httpsrv::Method;
        m_server.add(Method::POST, "/_internal/router/route/post", handlers::routePost(m_orchestrator));
        m_server.add(Method::POST, "/_internal/router/route/delete", handlers::routeDelete(m_orchestrator));
        m_server.add(Method::POST, "/_internal/router/route/get", handlers::routeGet(m_orchestrator, m_cmstore, clock));
        m_server.add(Method::POST, "/_internal/router/route/reload", handlers::routeReload(m_orchestrator));
        m_server.add(
            Method::POST, "/_internal/router/route/patchPriority", handlers::routePatchPriority(m_orchestrator));
        m_server.add(Method::POST, "/_internal/router/table/get", handlers::tableGet(m_orchestrator, m_cmstore, clock));
        m_server.start();
    }

    std::int64_t enabledAt(const std::string& name)
    {
        return std::get<router::prod::Entry>(m_orchestrator->getEntry(name)).lastUpdate;
    }

    std::shared_ptr<cm::store::CMStore> m_cmstore;
    std::shared_ptr<std::atomic<std::int64_t>> m_clock {std::make_shared<std::atomic<std::int64_t>>(0)};
    testutils::ApiServer m_server;
};

TEST_F(RouteHandlers, CreateChecksRouteNamespaceAndName)
{
    serve();
    const std::string long11 = "a/b/c/d/e/f/g/h/i/j/k";
    testutils::expectAnswers(
        m_server,
        "/_internal/router/route/post",
        {
            {"", 400, failure("Missing /route")},
            {"{}", 400, failure("Missing /route")},
            {R"({"route":{"name":"r"}})", 400, failure("Invalid namespace id: Invalid namespace ID: ")},
            {R"({"route":{"name":"r","namespaceId":"my-ns"}})",
             400,
             failure("Invalid namespace id: Invalid namespace ID: my-ns")},
            {R"({"route":{"name":"my route","namespaceId":"ns1","priority":5}})",
             400,
             failure("Invalid name: Invalid resource name: 'my route'")},
            {R"({"route":{"name":"","namespaceId":"ns1","priority":5}})",
             400,
             failure("Invalid name: Name cannot be empty")},
            {R"({"route":{"name":")" + long11 + R"(","namespaceId":"ns1","priority":5}})",
             400,
             failure("Invalid name: Name size must have 10 parts at most at most, but the one inserted has 11")},
            {R"({"route":{"name":"r","namespaceId":"ns1"}})", 400, failure("Priority cannot be 0")},
            {R"({"route":{"name":"r","namespaceId":"ns1","priority":1001}})",
             400,
             failure("Priority cannot be greater than 1000")},
            {R"({"route":{"name":"r","namespaceId":"nsX","priority":5}})", 400, failure("Failed to create the route: Failed to create environment with policy 'nsX': no policy for nsX")},
            {R"({"route":{"name":"/main/","namespaceId":"ns1","priority":5,"description":""}})", 200, OK},
            {R"({"route":{"name":"main","namespaceId":"ns2","priority":6}})",
             400,
             failure("The name of the route is already in use")},
        });
    // Parse failures keep the parser's text after the fixed head.
    const auto unparsed = m_server.post("/_internal/router/route/post", "[");
    EXPECT_TRUE(unparsed.body["error"].get<std::string>().starts_with("Failed to parse protobuff json request: "));

    const auto routes = m_orchestrator->getEntries();
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_EQ(routes.front().name, "main");
    EXPECT_EQ(routes.front().description, std::nullopt);
}

TEST_F(RouteHandlers, NamedHandlersCheckTheNameAndUseItsFullForm)
{
    serve();
    ASSERT_EQ(m_server.post("/_internal/router/route/post",
                            R"({"route":{"name":"main","namespaceId":"ns1","priority":5,"description":"d"}})")
                  .status,
              200);
    const std::string long11 = R"({"name":"a/b/c/d/e/f/g/h/i/j/k"})";
    for (const auto* path : {"/_internal/router/route/reload", "/_internal/router/route/patchPriority",
                             "/_internal/router/route/delete"})
    {
        testutils::expectAnswers(
            m_server,
            path,
            {
                {"", 400, failure("Invalid name: Name cannot be empty")},
                {R"({"name":"a//b"})", 400, failure("Invalid name: Invalid resource name: 'a//b'")},
                {long11,
                 400,
                 failure("Invalid name: Name size must have 10 parts at most at most, but the one inserted has 11")},
                {R"({"name":"other","priority":3})", 400, failure("The route not exist")},
            });
    }
    testutils::expectAnswers(m_server,
                             "/_internal/router/route/patchPriority",
                             {
                                 {R"({"name":"/main"})", 400, failure("Priority of the route cannot be 0")},
                                 {R"({"name":"main/","priority":7})", 200, OK},
                             });
    testutils::expectAnswers(m_server, "/_internal/router/route/reload", {{R"({"name":"/main/"})", 200, OK}});
    // get takes the name as it comes.
    testutils::expectAnswers(m_server,
                             "/_internal/router/route/get",
                             {
                                 {"", 400, failure("Name cannot be empty")},
                                 {R"({"name":"/main/"})", 400, failure("The route not exist")},
                             });
    m_clock->store(enabledAt("main"));
    testutils::expectAnswers(m_server,
                             "/_internal/router/route/get",
                             {{R"({"name":"main"})",
                               200,
                               json::parse(R"({"status":"OK","route":{"name":"main","namespaceId":"ns1",
                                   "priority":7,"description":"d","entry_status":"ENABLED","uptime":0}})")}});
    testutils::expectAnswers(m_server, "/_internal/router/route/delete", {{R"({"name":"/main/"})", 200, OK}});
    EXPECT_TRUE(m_orchestrator->getEntries().empty());
}

TEST_F(RouteHandlers, ListingShowsUptimeOfEnabledRoutesOnly)
{
    // "stored" cannot be built: it loads disabled.
    ASSERT_EQ(m_store->upsertDoc("router/router/0",
                                 ::json::Json(R"([{"name":"stored","namespace":"nsGone","priority":3}])")),
              std::nullopt);
    serve();
    testutils::expectAnswers(
        m_server, "/_internal/router/table/get", {{"", 200, json::parse(R"({"status":"OK","table":[
            {"name":"stored","namespaceId":"nsGone","priority":3,"entry_status":"DISABLED","uptime":0}]})")}});

    ASSERT_EQ(m_server.post("/_internal/router/route/post",
                            R"({"route":{"name":"r1","namespaceId":"ns1","priority":9}})")
                  .status,
              200);
    const auto since = enabledAt("r1");
    const json listed = json::parse(R"({"status":"OK","table":[
        {"name":"stored","namespaceId":"nsGone","priority":3,"entry_status":"DISABLED","uptime":0},
        {"name":"r1","namespaceId":"ns1","priority":9,"entry_status":"ENABLED","uptime":90}]})");
    m_clock->store(since + 90);
    testutils::expectAnswers(m_server, "/_internal/router/table/get", {{R"({"x":1})", 200, listed}});

    // A clock set back before the enabling gives 0, not a wrapped difference.
    m_clock->store(since - 5);
    auto back = listed;
    back["table"][1]["uptime"] = 0;
    testutils::expectAnswers(m_server,
                             "/_internal/router/table/get",
                             {{"{}", 200, back}});
    testutils::expectAnswers(m_server,
                             "/_internal/router/route/get",
                             {{R"({"name":"r1"})", 200, {{"status", "OK"}, {"route", back["table"][1]}}}});
}

TEST_F(RouteHandlers, EmptyTableAndGoneRouter)
{
    serve();
    testutils::expectAnswers(
        m_server, "/_internal/router/table/get", {{"", 200, json::parse(R"({"status":"OK","table":[]})")}});
    m_orchestrator->requestShutdown();
    m_orchestrator.reset();
    const auto gone = failure("Error: Handler is not initialized");
    for (const auto* path : {"/_internal/router/route/post", "/_internal/router/route/delete",
                             "/_internal/router/route/get", "/_internal/router/route/reload",
                             "/_internal/router/route/patchPriority"})
    {
        testutils::expectAnswers(m_server, path, {{"not json", 500, gone}});
    }
    auto tableGone = gone;
    tableGone["table"] = json::array();
    testutils::expectAnswers(m_server, "/_internal/router/table/get", {{"", 500, tableGone}});
}
} // namespace
