// The database daemon's HTTP endpoint of one agent's groups, in priority order.
#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "jsonText.hpp"
#include "responses.hpp"

namespace kdb::http
{

// GET /v1/agents/groups: the groups of the agent named by "x-kelto-agent-id", in priority order.
template<typename TConnection, typename TStatement>
class TEndpointGetV1AgentsParamGroups
{
public:
    static kelto::uds_http::HttpResponse call(const TConnection& connection, const kelto::uds_http::HttpRequest& request)
    {
        // Static, so the counts span requests. There is one throttle per reason, so a flood of one
        // kind of rejection does not hide the other in the log.
        static portald::common::LogThrottle missing;
        static portald::common::LogThrottle invalid;
        const auto header = request.headers.find("x-kelto-agent-id");
        if (header == request.headers.end())
        {
            if (const auto report = missing.record(); report.report)
            {
                Log::warning(logger(), "Rejected %llu agent groups request(s) %s: missing the agent id header.",
                             KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                             report.windowText().c_str());
            }
            return plainText(400, "Missing header: X-Kelto-Agent-Id");
        }
        std::int64_t id = 0;
        // An empty value must be refused here, since the loop below would not run and would leave
        // id 0 as if it were valid.
        bool valid = !header->second.empty();
        for (const char c : header->second)
        {
            // The bound is checked after each digit, so id cannot overflow however long the header
            // is. For "2147483648" the last digit makes 214748364 * 10 + 8, one above the limit,
            // and it is refused; "007" passes as 7. Signs and spaces fail the digit test.
            if (c < '0' || c > '9' || (id = id * 10 + (c - '0')) > 2147483647)
            {
                valid = false;
                break;
            }
        }
        if (!valid)
        {
            if (const auto report = invalid.record(); report.report)
            {
                Log::warning(logger(),
                             "Rejected %llu agent groups request(s) %s: the agent id header is not a numeric agent id.",
                             KELTO_LOG_SITE, static_cast<unsigned long long>(report.occurrences),
                             report.windowText().c_str());
            }
            return plainText(400, "Invalid header: X-Kelto-Agent-Id must be a numeric agent id");
        }
        TStatement statement(connection,
                             "SELECT name FROM belongs JOIN `group` ON id = id_group WHERE id_agent = ? order by priority");
        // The cast loses nothing, because the parse above stops at the largest 32-bit int.
        statement.bind(1, static_cast<int>(id));
        std::string body;
        body.reserve(1024);
        body += '[';
        bool first = true;
        while (statement.step() == SQLITE_ROW)
        {
            if (!first)
            {
                body += ',';
            }
            first = false;
            appendQuoted(body, statement.template value<std::string>(0));
        }
        // An unknown agent and one without groups look the same: no rows, so "[]" with status 200.
        body += ']';
        return jsonBody(200, std::move(body));
    }
};

} // namespace kdb::http
