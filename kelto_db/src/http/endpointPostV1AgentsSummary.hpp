// The database daemon's HTTP endpoint of agent counts by status, group and platform.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "jsonText.hpp"
#include "responses.hpp"

namespace kdb::http
{

// POST /v1/agents/summary: agents by connection status, group and platform, for
// the whole registry (no body) or for the ids the body lists.
template<typename TConnection, typename TStatement>
class TEndpointPostV1AgentsSummary
{
    using Counts = std::map<std::string, std::int64_t>;

public:
    // An empty body and a body without usable ids take different paths: the first counts the whole
    // registry, while "[]" goes through the filtered queries with no ids and is answered "{}".
    // Both paths fill the same three maps, which the loop at the end turns into JSON.
    static kelto::uds_http::HttpResponse call(const TConnection& connection, const kelto::uds_http::HttpRequest& request)
    {
        Counts byStatus;
        Counts byGroups;
        Counts byOs;
        if (request.body.empty())
        {
            // overview() relies on the column order of these queries: the count in column 0, the
            // name in column 1. Counts is sorted by name, so ORDER BY with the limit decides which
            // five rows survive, not their order in the answer: groups "b" with 9 and "a" with 2
            // are written as a, b.
            overview(connection, byStatus,
                     "SELECT COUNT(*) as quantity, connection_status AS status FROM agent WHERE id > 0 GROUP BY status "
                     "ORDER BY status ASC limit 5;");
            overview(connection, byGroups,
                     "SELECT COUNT(*) as q, g.name AS group_name FROM belongs b JOIN 'group' g ON b.id_group=g.id "
                     "WHERE b.id_agent > 0 AND g.name IS NOT NULL AND g.name <> '' GROUP BY b.id_group ORDER BY q DESC "
                     "LIMIT 5;");
            overview(connection, byOs,
                     "SELECT COUNT(*) as quantity, os_platform AS platform FROM agent WHERE id > 0 AND os_platform IS "
                     "NOT NULL AND os_platform <> '' GROUP BY platform ORDER BY quantity DESC limit 5;");
        }
        else
        {
            const std::vector<std::int64_t> ids = parseIds(request.body);
            // The filtered queries carry the agent id in column 0 instead of a count and have no
            // limit, so this form can answer more than five names for a member.
            filtered(connection, ids, byStatus, "SELECT id, connection_status AS status FROM agent WHERE id > 0;");
            // An agent in two groups yields two rows here and counts once in each, so the group
            // counts can add up to more than the number of ids.
            filtered(connection, ids, byGroups,
                     "SELECT b.id_agent, g.name AS group_name FROM belongs b JOIN 'group' g ON b.id_group=g.id WHERE "
                     "b.id_agent > 0 AND g.name IS NOT NULL AND g.name <> '';");
            filtered(connection, ids, byOs,
                     "SELECT id, os_platform AS platform FROM agent WHERE id > 0 AND os_platform IS NOT NULL AND "
                     "os_platform <> '';");
        }
        std::string body = "{";
        bool first = true;
        // The first entry spells out the pair type so that the other braced entries can take it.
        // The pointers spare a copy of each map.
        for (const auto& [key, counts] : {std::pair<const char*, const Counts*> {"agents_by_status", &byStatus},
                                          {"agents_by_groups", &byGroups},
                                          {"agents_by_os", &byOs}})
        {
            // A map without entries drops its whole member, so a reader of the answer has to
            // accept a missing key as "no counts".
            if (counts->empty())
            {
                continue;
            }
            if (!first)
            {
                body += ',';
            }
            first = false;
            appendQuoted(body, key);
            body += ":{";
            bool firstEntry = true;
            for (const auto& [name, count] : *counts)
            {
                if (!firstEntry)
                {
                    body += ',';
                }
                firstEntry = false;
                appendQuoted(body, name);
                body += ':' + std::to_string(count);
            }
            body += '}';
        }
        body += '}';
        return jsonBody(200, std::move(body));
    }

    // Runs of digits and '-' read as 32-bit decimal numbers; anything else separates them.
    static std::vector<std::int64_t> parseIds(const std::string& body)
    {
        std::vector<std::int64_t> ids;
        // One more than the commas is enough for a plain list: "4,7,9" has two commas and three
        // ids. It is a capacity hint, so a wrong guess costs a reallocation at most.
        ids.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), ',')) + 1);
        size_t pos = 0;
        while (pos < body.size())
        {
            const char c = body[pos];
            // Brackets, quotes, letters and blanks are skipped here, so [3,1] and {"ids":[3,1]}
            // give the same ids. The body is not checked as JSON.
            if (!(c == '-' || (c >= '0' && c <= '9')))
            {
                ++pos;
                continue;
            }
            size_t end = pos;
            while (end < body.size() && (body[end] == '-' || (body[end] >= '0' && body[end] <= '9')))
            {
                ++end;
            }
            size_t cursor = pos;
            const bool negative = body[cursor] == '-';
            cursor += negative ? 1 : 0;
            std::int64_t value = 0;
            bool digits = false;
            bool fits = true;
            while (cursor < end && body[cursor] >= '0' && body[cursor] <= '9')
            {
                digits = true;
                value = value * 10 + (body[cursor] - '0');
                // The bound is one above the largest positive value because the sign is applied
                // later: 2147483648 has to pass here for -2147483648 to be accepted. The range
                // test below then drops the positive form.
                if (value > 2147483648LL)
                {
                    fits = false;
                }
                ++cursor;
            }
            value = negative ? -value : value;
            // A lone "-" has no digits and is dropped, as is a number out of range; neither one
            // fails the request.
            if (digits && fits && value >= -2147483648LL && value <= 2147483647LL)
            {
                ids.push_back(value);
            }
            // Skips the rest of the run, not just the digits read: "12-34" gives 12 alone.
            pos = end;
        }
        // filtered() looks ids up with a binary search, which needs this order. Duplicates may
        // stay, since the search only asks whether an id is present.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private:
    static void overview(const TConnection& connection, Counts& counts, const char* sql)
    {
        TStatement statement(connection, sql);
        while (statement.step() == SQLITE_ROW)
        {
            counts[statement.template value<std::string>(1)] = statement.template value<std::int64_t>(0);
        }
    }

    static void filtered(const TConnection& connection, const std::vector<std::int64_t>& ids, Counts& counts,
                         const char* sql)
    {
        TStatement statement(connection, sql);
        while (statement.step() == SQLITE_ROW)
        {
            // The query walks all its rows and the id list is tested here, so the list's length
            // does not change the SQL. A listed id with no row adds nothing.
            if (std::binary_search(ids.begin(), ids.end(), statement.template value<std::int64_t>(0)))
            {
                ++counts[statement.template value<std::string>(1)];
            }
        }
    }
};

} // namespace kdb::http
