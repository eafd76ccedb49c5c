// The database daemon's HTTP status endpoint: the global database reached, its tables there.
#pragma once

#include <exception>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include <kelto_db/kdb_protocol.h>
#include <uds_http_server/iUdsHttpServer.hpp>
#include <sqlite3_wrapper/sqlite3Wrapper.hpp>

#include "jsonText.hpp"
#include "responses.hpp"

namespace kdb::http
{

// GET /v1/status: whether the global database can be taken and has its tables.
inline void registerStatusRoute(kelto::uds_http::IUdsHttpServer& server)
{
    using namespace kelto::uds_http;
    server.addRoute(
        Method::GET, "/v1/status",
        [](std::shared_ptr<const HttpRequest> request, std::shared_ptr<IHttpResponder> responder) {
            // The answer when the tables could not be checked at all. Its missing_tables list is
            // empty because nothing is known about them, not because they were found.
            static const std::string unavailable =
                "{\"status\":\"unavailable\",\"module\":\"kelto-db\",\"global\":{\"available\":false,\"missing_"
                "tables\":[]}}";
            // Adding a name here makes the endpoint answer 503 on databases without that table.
            static const std::vector<std::string> expected = {"agent", "belongs", "group"};
            static portald::common::LogThrottle throttle;
            if (!request)
            {
                responder->send(plainText(400, "Empty request"));
                return;
            }
            kdb_t* kdb = nullptr;
            // On success the handle comes back locked and inside a transaction, so each path from
            // here on has to reach kdb_global_post. On null there is nothing to give back, and the
            // early return skips it.
            sqlite3* db = kdb_global_pre(&kdb);
            if (!db)
            {
                responder->send(jsonBody(503, unavailable));
                return;
            }
            HttpResponse response;
            // Catches what the wrappers throw, so a failing query becomes a 503 and control still
            // reaches the release at the end. The connection and statements live inside this block
            // and are gone before the handle is released.
            try
            {
                const SQLite3Wrapper::Connection connection(db);
                // Waits up to 5000 ms for a lock held by another connection instead of failing at
                // once. The setting belongs to the handle, which outlives this request, so it is
                // set to 0 again below.
                sqlite3_busy_timeout(db, 5000);
                std::vector<std::string> missing;
                for (const std::string& table : expected)
                {
                    SQLite3Wrapper::Statement statement(
                        connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1");
                    statement.bind(1, std::string_view(table));
                    // Any row means the table exists. Missing names are gathered instead of
                    // stopping at the first, so the answer lists them all.
                    if (statement.step() != SQLITE_ROW)
                    {
                        missing.push_back(table);
                    }
                }
                std::string body;
                body.reserve(1024);
                if (missing.empty())
                {
                    body = "{\"status\":\"ok\",\"module\":\"kelto-db\",\"global\":{\"available\":true}}";
                    response = jsonBody(200, std::move(body));
                }
                else
                {
                    // The throttle limits only the log line; the 503 is sent each time.
                    if (const auto report = throttle.record(); report.report)
                    {
                        Log::warning(logger(),
                                     "Status answered unavailable %llu time(s) %s: the global database is missing "
                                     "expected tables.",
                                     KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                                     report.windowText().c_str());
                    }
                    // With only belongs absent, the list closes as "missing_tables":["belongs"].
                    body = "{\"status\":\"unavailable\",\"module\":\"kelto-db\",\"global\":{\"available\":false,"
                           "\"missing_tables\":[";
                    for (size_t index = 0; index < missing.size(); ++index)
                    {
                        if (index)
                        {
                            body += ',';
                        }
                        appendQuoted(body, missing[index]);
                    }
                    body += "]}}";
                    response = jsonBody(503, std::move(body));
                }
            }
            catch (const std::exception& e)
            {
                Log::error(logger(), "Status endpoint could not query the database: %s", KELTO_LOG_SITE, e.what());
                response = jsonBody(503, unavailable);
            }
            // Runs after both the normal and the failed check, so the next user of the handle does
            // not inherit the wait.
            sqlite3_busy_timeout(db, 0);
            responder->send(std::move(response));
            // Pairs with kdb_global_pre; without it the global handle would stay locked for its
            // other users.
            kdb_global_post(kdb);
        },
        RouteOptions {RouteClass::Liveness, 0, 0, 0});
}

} // namespace kdb::http
