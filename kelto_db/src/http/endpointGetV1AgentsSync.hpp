// The database daemon's HTTP endpoint of the agent changes a worker node still has to sync.
#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <vector>

#include <socket_vocabulary/kdb_vocabulary.h>

#include "jsonText.hpp"
#include "responses.hpp"

namespace kdb::http
{

// Collects the agents with a pending change, in three lists by kind of change, and answers them as
// one JSON object keyed by kind. The kind number 0, 1 or 2 ties everything together: it picks the
// key, the query, the list and the column layout that read() expects, so all of these must keep
// the same order. One record type serves the three kinds, and fields that a query does not select
// keep their defaults. The call changes state: after the answer is built, the agents are marked
// synced, so the same changes are not listed twice.
struct AgentSyncRecord
{
    std::int64_t id {0};
    std::string name, ip, osName, osVersion, osMajor, osMinor, osType, osPlatform, osArch, version;
    // Starts as kUnset rather than 0, so a column that was not selected differs from a stored
    // zero. Only kind 0 fills this one.
    std::int64_t lastKeepalive {kUnset};
    std::string connectionStatus;
    std::int64_t disconnectionTime {kUnset};
    std::int64_t statusCode {kUnset};

    // Used for all three kinds, so fields the kind did not read are passed on with their default
    // values.
    void write(std::string& out) const
    {
        ObjectWriter object(out);
        object.integer("id", id);
        object.text("name", name);
        object.text("ip", ip);
        object.text("os_name", osName);
        object.text("os_version", osVersion);
        object.text("os_major", osMajor);
        object.text("os_minor", osMinor);
        object.text("os_type", osType);
        object.text("os_platform", osPlatform);
        object.text("os_arch", osArch);
        object.text("version", version);
        object.integer("last_keepalive", lastKeepalive);
        object.text("connection_status", connectionStatus);
        object.integer("disconnection_time", disconnectionTime);
        object.integer("status_code", statusCode);
        object.close();
    }
};

// GET /v1/agents/sync: the pending agent changes of each kind, then every agent marked synced.
template<typename TConnection, typename TStatement>
class TEndpointGetV1AgentsSync
{
public:
    static kelto::uds_http::HttpResponse call(const TConnection& connection, const kelto::uds_http::HttpRequest&)
    {
        // Bound in the count and written as the JSON key, while the queries below spell the same
        // status as a literal. Both arrays have to agree entry by entry.
        static const char* const kinds[] = {kdb_vocabulary::sync_status::kSyncReq,
                                            kdb_vocabulary::sync_status::kSyncReqKeepalive,
                                            kdb_vocabulary::sync_status::kSyncReqStatus};
        // A query split over lines stands in parentheses: one text, not two elements missing a comma.
        static const char* const queries[] = {
            ("SELECT id, name, ip, os_name, os_version, os_major, os_minor, os_type, os_platform, os_arch, version, "
             "last_keepalive, connection_status, disconnection_time, status_code FROM agent WHERE id > 0 AND "
             "sync_status = 'syncreq';"),
            "SELECT id, version FROM agent WHERE id > 0 AND sync_status = 'syncreq_keepalive';",
            ("SELECT id, version, connection_status, disconnection_time, status_code FROM agent WHERE id > 0 AND "
             "sync_status = 'syncreq_status';")};
        std::vector<AgentSyncRecord> lists[3];
        {
            // Only sizes the vectors; the rows come from the second statement, so the count
            // affects allocation and not the result.
            TStatement count(connection, "SELECT COUNT(*) FROM agent WHERE id > 0 AND sync_status = ?;");
            for (int kind = 0; kind < 3; ++kind)
            {
                if (kind)
                {
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset.
                    count.reset();
                }
                count.bind(1, std::string_view(kinds[kind]));
                if (count.step() == SQLITE_ROW)
                {
                    lists[kind].reserve(static_cast<size_t>(count.template value<std::int64_t>(0)));
                }
                TStatement rows(connection, queries[kind]);
                while (rows.step() == SQLITE_ROW)
                {
                    lists[kind].push_back(read(rows, kind));
                }
            }
        }
        std::string body;
        // 32 MiB (32 * 1024 * 1024) at once, so a large answer grows without repeated copying. It
        // is reserved even when nothing is pending.
        body.reserve(33554432);
        body += '{';
        // A flag and not the kind number decides the comma, because empty kinds are skipped: with
        // only kind 2 pending, its key must follow the brace directly. With nothing pending the
        // body is "{}".
        bool first = true;
        for (int kind = 0; kind < 3; ++kind)
        {
            if (lists[kind].empty())
            {
                continue;
            }
            if (!first)
            {
                body += ',';
            }
            first = false;
            appendQuoted(body, kinds[kind]);
            body += ":[";
            for (size_t index = 0; index < lists[kind].size(); ++index)
            {
                if (index)
                {
                    body += ',';
                }
                lists[kind][index].write(body);
            }
            body += ']';
        }
        body += '}';
        // Marked only once the answer exists, so a failure while building it loses no change.
        TStatement reset(connection, "UPDATE agent SET sync_status = 'synced' WHERE id > 0;");
        // Covers each agent above id 0, not just those listed. A second request right after finds
        // nothing pending and answers "{}".
        reset.step();
        return jsonBody(200, std::move(body));
    }

private:
    // Reads the current row by the column layout of queries[kind]. The same field sits at
    // different places: connection_status is column 12 for kind 0 and column 2 for kind 2.
    static AgentSyncRecord read(const TStatement& rows, int kind)
    {
        AgentSyncRecord r;
        r.id = rows.template value<std::int64_t>(0);
        if (kind == 0)
        {
            // Columns 1 to 10 in SELECT order; id is column 0, so column 3, os_name, goes to
            // texts[2].
            std::string* texts[] = {&r.name,   &r.ip,         &r.osName, &r.osVersion, &r.osMajor,
                                    &r.osMinor, &r.osType, &r.osPlatform, &r.osArch, &r.version};
            for (int column = 1; column <= 10; ++column)
            {
                *texts[column - 1] = rows.template value<std::string>(column);
            }
            r.lastKeepalive = rows.template value<std::int64_t>(11);
            r.connectionStatus = rows.template value<std::string>(12);
            r.disconnectionTime = rows.template value<std::int64_t>(13);
            r.statusCode = rows.template value<std::int64_t>(14);
        }
        else if (kind == 1)
        {
            r.version = rows.template value<std::string>(1);
        }
        else
        {
            r.version = rows.template value<std::string>(1);
            r.connectionStatus = rows.template value<std::string>(2);
            r.disconnectionTime = rows.template value<std::int64_t>(3);
            r.statusCode = rows.template value<std::int64_t>(4);
        }
        return r;
    }
};

} // namespace kdb::http
