// The six routes on a real kdb-http.sock over the global database.
#include "kdbFixture.hpp"

#include <chrono>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <kelto_db/kdb_daemon.h>

#include "endpointPostV1AgentsSummary.hpp"
#include "endpointPostV1AgentsSync.hpp"

namespace
{
// Sends real HTTP requests over a Unix socket to the routes of the database daemon and compares
// status codes and exact bodies. SetUp starts the server in the temporary home and then fills the
// database through the text protocol with two contrasting agents: agent 1 has an address, a
// platform, groups and an active status, while agent 2 has little but a name with a quote in it.
// Both protocols work on the same global database, so several tests write through one and read
// through the other. Some tests call the parsing helpers of the endpoints directly, without the
// socket.
class KdbHttp : public KdbHome
{
protected:
    void SetUp() override
    {
        // The base SetUp must come first: it changes the working directory, and the socket path
        // below is relative to it.
        KdbHome::SetUp();
        std::filesystem::create_directories("queue/sockets");
        kdb_http_start(nullptr, "queue/sockets/kdb-http.sock");
        ASSERT_TRUE(std::filesystem::exists("queue/sockets/kdb-http.sock"));
        insertAgent(1, "web1", ",\"ip\":\"10.0.0.1\"");
        // The C++ literal yields db\"2 in the request, so the stored name is db"2 and the agent
        // list has to escape the quote again.
        insertAgent(2, "db\\\"2");
        query("global insert-agent-group default");
        query("global insert-agent-group web");
        // The order web, default is deliberate test data: the groups route returns it unchanged,
        // while the summary lists default before web.
        query("global set-agent-groups {\"mode\":\"override\",\"data\":[{\"id\":1,\"name\":\"web1\",\"groups\":["
              "\"web\",\"default\"]}]}");
        query("global sql UPDATE agent SET os_platform='ubuntu', connection_status='active' WHERE id=1");
    }

    void TearDown() override
    {
        // The server stops before the base class closes the databases and deletes the directory,
        // so no request can run against them meanwhile.
        kdb_http_stop();
        KdbHome::TearDown();
    }

    static httplib::Result request(const std::string& method, const std::string& path, const std::string& body = "",
                                   const httplib::Headers& headers = {})
    {
        httplib::Client client("queue/sockets/kdb-http.sock");
        // With AF_UNIX the client takes its host string as a socket path instead of a host name.
        client.set_address_family(AF_UNIX);
        client.set_read_timeout(10, 0);
        if (method == "GET")
        {
            return client.Get(path, headers);
        }
        return client.Post(path, headers, body, "application/json");
    }
};

TEST_F(KdbHttp, StatusAndMissingTables)
{
    auto ok = request("GET", "/v1/status");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "{\"status\":\"ok\",\"module\":\"kelto-db\",\"global\":{\"available\":true}}");
    // The pooled handles are closed so that the table can be dropped through a separate
    // connection. The next status request then has to open the database again and finds belongs
    // gone.
    closeAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("queue/db/global.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE belongs;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto missing = request("GET", "/v1/status");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 503);
    EXPECT_EQ(missing->body, "{\"status\":\"unavailable\",\"module\":\"kelto-db\",\"global\":{\"available\":false,"
                             "\"missing_tables\":[\"belongs\"]}}");
}

TEST_F(KdbHttp, AgentGroupsHeaderRules)
{
    // Leading zeros are accepted, so "001" is agent 1. Id 0 is valid but has no groups, and
    // 2147483648 is refused for being one above the largest signed 32-bit value.
    const struct
    {
        const char* value;
        int status;
        const char* body;
    } cases[] = {{"1", 200, "[\"web\",\"default\"]"},
                 {"001", 200, "[\"web\",\"default\"]"},
                 {"0", 200, "[]"},
                 {"-7", 400, "Invalid header: X-Kelto-Agent-Id must be a numeric agent id"},
                 {"7a", 400, "Invalid header: X-Kelto-Agent-Id must be a numeric agent id"},
                 {"2147483648", 400, "Invalid header: X-Kelto-Agent-Id must be a numeric agent id"}};
    for (const auto& c : cases)
    {
        auto result = request("GET", "/v1/agents/groups", "", {{"X-Kelto-Agent-Id", c.value}});
        ASSERT_TRUE(result) << c.value;
        EXPECT_EQ(result->status, c.status) << c.value;
        EXPECT_EQ(result->body, c.body) << c.value;
    }
    auto missing = request("GET", "/v1/agents/groups");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->body, "Missing header: X-Kelto-Agent-Id");
    EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain");
}

TEST_F(KdbHttp, AllAgentsAndSummary)
{
    auto all = request("GET", "/v1/agents/all");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 200);
    // Comparing rfind at position 0 with 0 checks only the start of the body, which leaves the
    // fields after dateAdd open. Note that dateAdd is a string while id is a number.
    EXPECT_EQ(all->body.rfind("[{\"id\":1,\"name\":\"web1\",\"ip\":\"10.0.0.1\",\"status\":\"active\","
                              "\"os.platform\":\"ubuntu\",\"dateAdd\":\"1600000000\",",
                              0),
              0u)
        << all->body;
    // Agent 2 has no address, and its ip key is absent rather than null or empty.
    EXPECT_NE(all->body.find("{\"id\":2,\"name\":\"db\\\"2\",\"status\":\"never_connected\""), std::string::npos)
        << all->body;
    // An empty body counts all agents. Agent 2 has neither group nor platform, so it appears only
    // under its status.
    auto overview = request("POST", "/v1/agents/summary");
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->body, "{\"agents_by_status\":{\"active\":1,\"never_connected\":1},\"agents_by_groups\":{"
                              "\"default\":1,\"web\":1},\"agents_by_os\":{\"ubuntu\":1}}");
    // Limited to agent 2, the group and platform objects have nothing to count and are left out
    // altogether.
    auto filtered = request("POST", "/v1/agents/summary", "[2]");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->body, "{\"agents_by_status\":{\"never_connected\":1}}");
}

TEST_F(KdbHttp, SummaryIdParsing)
{
    using Summary = kdb::http::TEndpointPostV1AgentsSummary<int, int>;
    EXPECT_EQ(Summary::parseIds("1,2,3"), (std::vector<std::int64_t> {1, 2, 3}));
    EXPECT_EQ(Summary::parseIds("[1, 2, 3]"), (std::vector<std::int64_t> {1, 2, 3}));
    // Any non-digit separates ids, so the point splits this into 1 and 5.
    EXPECT_EQ(Summary::parseIds("1.5"), (std::vector<std::int64_t> {1, 5}));
    // The minus belongs to the number after it: -3 is dropped as negative and 12 stays.
    EXPECT_EQ(Summary::parseIds("12-3"), (std::vector<std::int64_t> {12}));
    // The first number exceeds the signed 32-bit range and is skipped, the lone dashes yield
    // nothing, and the largest valid id is kept.
    EXPECT_EQ(Summary::parseIds("2147483648 -- 2147483647"), (std::vector<std::int64_t> {2147483647}));
}

TEST_F(KdbHttp, SyncReadIsDestructiveAndUpdateIsAllOrNothing)
{
    query("global sql UPDATE agent SET sync_status='syncreq_keepalive', version='v5' WHERE id=1");
    auto first = request("GET", "/v1/agents/sync");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "{\"syncreq_keepalive\":[{\"id\":1,\"version\":\"v5\"}]}");
    // Reading the pending agent cleared its sync status, so the same request now finds nothing.
    auto second = request("GET", "/v1/agents/sync");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "{}");

    auto applied = request("POST", "/v1/agents/sync",
                           "{\"syncreq_status\":[{\"id\":2,\"connection_status\":\"disconnected\","
                           "\"disconnection_time\":5,\"status_code\":1,\"version\":\"v4\"}]}");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, 200);
    EXPECT_NE(query("global get-agent-info 2").find("\"version\":\"v4\""), std::string::npos);

    // The second element fails its check: the first must not stay applied.
    auto refused = request("POST", "/v1/agents/sync",
                           "{\"syncreq_status\":[{\"id\":1,\"connection_status\":\"pending\",\"version\":\"v9\"},"
                           "{\"id\":2,\"connection_status\":\"bogus\"}]}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, "Internal server error");
    EXPECT_EQ(query("global get-agent-info 1").find("\"version\":\"v9\""), std::string::npos);

    // A wrong shape is answered with 400: no body, an element without an id, or an id given as a
    // string. The bogus status above has the right shape and fails only when applied, hence its
    // 500.
    const char* malformed[] = {"", "{\"syncreq\":[{\"name\":\"x\"}]}", "{\"syncreq_keepalive\":[{\"id\":\"1\"}]}"};
    for (const char* body : malformed)
    {
        auto result = request("POST", "/v1/agents/sync", body);
        ASSERT_TRUE(result) << body;
        EXPECT_EQ(result->status, 400) << body;
        EXPECT_EQ(result->body, "Malformed request body") << body;
    }
    // An array at the top level is not treated as malformed and is answered with 200.
    auto array = request("POST", "/v1/agents/sync", "[1]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->status, 200);
}

TEST_F(KdbHttp, NestingDepthLimit)
{
    using Sync = kdb::http::TEndpointPostV1AgentsSync<int, int>;
    // The limit is inclusive: 256 open brackets pass and 257 throw.
    EXPECT_NO_THROW(Sync::checkDepth(std::string(256, '[') + std::string(256, ']')));
    EXPECT_THROW(Sync::checkDepth(std::string(257, '[') + std::string(257, ']')), std::invalid_argument);
    // Brackets inside a JSON string do not count as nesting. The text ends with an escaped quote
    // followed by the one that closes the string.
    EXPECT_NO_THROW(Sync::checkDepth("\"" + std::string(300, '[') + "\\\"\""));
}

TEST_F(KdbHttp, TextProtocolAfterAnHttpRequestIsNotSlowed)
{
    auto all = request("GET", "/v1/agents/all");
    ASSERT_TRUE(all);
    // Ends any open transaction of the daemon's own handle, which could otherwise keep the
    // exclusive lock below from being taken.
    query("global commit");
    // A foreign lock: the shared handle must keep no busy wait once the request is over.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open("queue/db/global.db", &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(query("global sql UPDATE agent SET name='x' WHERE id=1").rfind("err", 0), 0u);
    // The update must fail at once. A busy timeout left on the handle by the HTTP request would
    // make it wait for the lock first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}
} // namespace
