// Every route of both servers answers its own method and refuses another
// with 405 and the methods it has in "Allow".
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "engineHome.hpp"
#include "engineProcess.hpp"

namespace
{
namespace fs = std::filesystem;
using verdictd::test::EngineProcess;

// Starts one standalone engine per test and sends it plain HTTP requests over its two Unix
// sockets. The table below drives the main test: each row is sent once with its own method and
// once with a method its path does not have. The second test starts the engine without event
// processing and checks which routes and which socket disappear. Both wait for the scheduler's log
// line before the first request, as the sockets may not be there earlier.
struct Route
{
    // Only labels the row in failure messages.
    int number;
    // Chooses the socket the request goes to: the ingest server's if true, the API server's
    // otherwise.
    bool ingest;
    const char* method;
    const char* path;
};

// A route that has no row is not checked, so a new one needs its row here. A path with two methods
// has one row for each, as "/logtest" does.
const Route kRoutes[] = {
    {1, false, "POST", "/metrics/enable"},
    {2, false, "POST", "/metrics/get"},
    {3, false, "POST", "/metrics/list"},
    {4, false, "POST", "/metrics/dump"},
    {5, false, "POST", "/_internal/geo/db/get"},
    {6, false, "POST", "/_internal/geo/db/list"},
    {7, false, "POST", "/_internal/router/route/post"},
    {8, false, "POST", "/_internal/router/route/delete"},
    {9, false, "POST", "/_internal/router/route/get"},
    {10, false, "POST", "/_internal/router/route/reload"},
    {11, false, "POST", "/_internal/router/route/patchPriority"},
    {12, false, "POST", "/_internal/router/table/get"},
    {13, false, "POST", "/_internal/tester/session/post"},
    {14, false, "POST", "/_internal/tester/session/delete"},
    {15, false, "POST", "/_internal/tester/session/get"},
    {16, false, "POST", "/_internal/tester/session/reload"},
    {17, false, "POST", "/_internal/tester/table/get"},
    {18, false, "POST", "/_internal/tester/run/post"},
    {19, false, "POST", "/logtest"},
    {20, false, "DELETE", "/logtest"},
    {21, false, "POST", "/_internal/event-dumper/activate"},
    {22, false, "POST", "/_internal/event-dumper/deactivate"},
    {23, false, "POST", "/_internal/event-dumper/status"},
    {24, false, "POST", "/_internal/raweventindexer/status"},
    {25, false, "POST", "/_internal/content/namespace/list"},
    {26, false, "POST", "/_internal/content/namespace/create"},
    {27, false, "POST", "/_internal/content/namespace/delete"},
    {28, false, "POST", "/_internal/content/namespace/import"},
    {29, false, "POST", "/_internal/content/policy/upsert"},
    {30, false, "POST", "/_internal/content/policy/delete"},
    {31, false, "POST", "/content/validate/policy"},
    {32, false, "POST", "/_internal/content/list"},
    {33, false, "POST", "/_internal/content/get"},
    {34, false, "POST", "/_internal/content/upsert"},
    {35, false, "POST", "/_internal/content/delete"},
    {36, false, "POST", "/content/validate/resource"},
    {37, false, "POST", "/content/ioc/update"},
    {38, false, "GET", "/content/ioc/state"},
    {39, false, "GET", "/status"},
    {40, true, "POST", "/events/enriched"},
};

// A refused request carries no body: the server may close before reading one.
httplib::Result send(const fs::path& socket, const std::string& method, const std::string& path,
                     const std::string& body = "{}")
{
    httplib::Client client(socket.string());
    // With this address family the client takes its host string as the path of a Unix socket.
    client.set_address_family(AF_UNIX);
    // A server that stays silent for ten seconds gives an empty result, which callers must test
    // before reading a status.
    client.set_read_timeout(10, 0);
    if (method == "GET")
    {
        return client.Get(path);
    }
    if (method == "DELETE")
    {
        return client.Delete(path, body, "application/json");
    }
    return client.Post(path, body, "application/json");
}

class RouteTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A server that answers before reading the body closes the socket under a write.
        std::signal(SIGPIPE, SIG_IGN);
        verdictd::test::prepareEngineHome(m_dir.path());
    }

    // Starts in the temporary home, under which the sockets are then looked for. The indexer
    // address points to port 1 of the local host and the retries are cut to one, so the start does
    // not depend on a real indexer.
    verdictd::test::Launch launch(bool eventProcessing) const
    {
        auto environment = verdictd::test::quietStartEnvironment();
        environment["KELTO_ENGINE_STANDALONE"] = "true";
        environment["KELTO_SERVER_ENABLE_EVENT_PROCESSING"] = eventProcessing ? "true" : "false";
        environment["KELTO_INDEXER_HOSTS"] = "http://127.0.0.1:1";
        environment["KELTO_IOC_SYNC_INTERVAL"] = "0";
        environment["KELTO_CMSYNC_INDEXER_CONNECTOR_MAX_RETRIES"] = "1";
        environment["KELTO_REMOTE_CONF_INDEXER_CONNECTOR_MAX_RETRIES"] = "1";
        return {{"-f"}, environment, {}, {}, m_dir.path()};
    }

    fs::path socket(bool ingest) const
    {
        return m_dir.path() / (ingest ? "queue/sockets/engine-ingest-http.sock" : "queue/sockets/engine-api-http.sock");
    }

    manager_config::test::TempDir m_dir;
};

TEST_F(RouteTableTest, EachRouteAnswersItsMethodAndRefusesAnother)
{
    manager_config::test::TempDir scratch;
    EngineProcess engine(launch(true), scratch.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    for (const auto& route : kRoutes)
    {
        SCOPED_TRACE(std::to_string(route.number) + " " + route.method + " " + route.path);
        // The default body "{}" need not suit the route. An error such as 400 still passes, since
        // the test asks only whether the path and method reach a handler.
        const auto own = send(socket(route.ingest), route.method, route.path);
        if (!own)
        {
            ADD_FAILURE() << "no answer";
            // Goes on with the next row, so one dead route does not hide the others, and the empty
            // result is not dereferenced.
            continue;
        }
        EXPECT_NE(own->status, 404);
        EXPECT_NE(own->status, 405);

        // GET rows are tried with POST and all others with GET. This suits "/logtest" too: its
        // POST and DELETE rows are both refused for GET, which that path does not have.
        const std::string other = std::string(route.method) == "GET" ? "POST" : "GET";
        const auto refused = send(socket(route.ingest), other, route.path, "");
        if (!refused)
        {
            ADD_FAILURE() << "no answer";
            continue;
        }
        EXPECT_EQ(refused->status, 405);
        // A substring search, because the header may list several methods, as it has to for
        // "/logtest".
        EXPECT_NE(refused->get_header_value("Allow").find(route.method), std::string::npos)
            << refused->get_header_value("Allow");
    }
    EXPECT_EQ(engine.stop(SIGTERM), 0);
}

TEST_F(RouteTableTest, WithoutEventProcessingTheRawEventRouteAndTheIngestServerAreAbsent)
{
    manager_config::test::TempDir scratch;
    EngineProcess engine(launch(false), scratch.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    // No body: the server answers an absent route without reading one and closes, which can cut the client's
    // write of it short before the answer is read.
    const auto raw = send(socket(false), "POST", "/_internal/raweventindexer/status", "");
    ASSERT_TRUE(raw);
    // 404 and not 405: the path itself must be unknown, not merely lack the method.
    EXPECT_EQ(raw->status, 404);
    // The dumper routes stay, over no dumper.
    const auto dumper = send(socket(false), "POST", "/_internal/event-dumper/status");
    ASSERT_TRUE(dumper);
    EXPECT_NE(dumper->status, 404);
    // The test above uses the ingest socket after the same log line, so a missing file here means
    // the server was not started, not that it is late.
    EXPECT_FALSE(fs::exists(socket(true)));
    EXPECT_EQ(engine.stop(SIGTERM), 0);
}
} // namespace
