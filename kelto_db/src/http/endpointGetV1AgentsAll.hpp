// The database daemon's HTTP endpoint that lists every agent, for kdb-http.sock's clients.
#pragma once

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "jsonText.hpp"
#include "responses.hpp"

namespace kdb::http
{

// Reads the whole agent table above id 0 into memory and writes it as one JSON array. Each row
// becomes one record, with text columns copied through a table of pointers whose order must match
// the SELECT. A second pass over the records writes the objects, so the query has been stepped to
// its end before any JSON is built. Adding a column means changing the SELECT, the record, the
// pointer table with the indexes after it, and the writer together.
struct AgentsAllRecord
{
    std::int64_t id {0};
    std::string name, ip, status, osName, osVersion, osType, osPlatform, version, dateAdd, osMajor, osMinor, osArch,
        lastKeepAlive, registerIP, disconnectionTime;
    std::int64_t statusCode {0};
    std::string group;
};

// GET /v1/agents/all: every agent above id 0 in id order, in one answer.
template<typename TConnection, typename TStatement>
class TEndpointGetV1AgentsAll
{
public:
    static kelto::uds_http::HttpResponse call(const TConnection& connection, const kelto::uds_http::HttpRequest&)
    {
        std::string body;
        {
            std::vector<AgentsAllRecord> records;
            records.reserve(1000);
            // An agent whose ip is NULL shows its register_ip as "ip", while "registerIP" carries
            // the stored column either way. The word group is an SQL keyword, hence the backticks.
            TStatement statement(
                connection,
                "SELECT id, name, coalesce(ip, register_ip) as ip, connection_status as status, os_name, os_version, "
                "os_type, os_platform, version, date_add, os_major, os_minor, os_arch, last_keepalive, register_ip, "
                "disconnection_time, status_code, `group` FROM agent WHERE id > 0 ORDER BY id ASC;");
            while (statement.step() == SQLITE_ROW)
            {
                AgentsAllRecord r;
                r.id = statement.template value<std::int64_t>(0);
                // Same order as columns 1 to 15 of the SELECT, shifted by one because id is column
                // 0: column 2, the coalesced ip, goes to texts[1], which is r.ip.
                std::string* texts[] = {&r.name,    &r.ip,      &r.status,     &r.osName,  &r.osVersion,
                                        &r.osType,  &r.osPlatform, &r.version, &r.dateAdd, &r.osMajor,
                                        &r.osMinor, &r.osArch,  &r.lastKeepAlive, &r.registerIP, &r.disconnectionTime};
                for (int column = 1; column <= 15; ++column)
                {
                    *texts[column - 1] = statement.template value<std::string>(column);
                }
                // The two columns after the text block are read by number, so a text column added
                // before them moves both.
                r.statusCode = statement.template value<std::int64_t>(16);
                r.group = statement.template value<std::string>(17);
                records.push_back(std::move(r));
            }
            body += '[';
            for (size_t index = 0; index < records.size(); ++index)
            {
                const AgentsAllRecord& r = records[index];
                // A comma goes before each object but the first, so an empty table gives "[]".
                if (index)
                {
                    body += ',';
                }
                ObjectWriter object(body);
                // The keys are flat: "os.name" is passed as a single name with a dot in it, not as
                // a nested object.
                object.integer("id", r.id);
                object.text("name", r.name);
                object.text("ip", r.ip);
                object.text("status", r.status);
                object.text("os.name", r.osName);
                object.text("os.version", r.osVersion);
                object.text("os.type", r.osType);
                object.text("os.platform", r.osPlatform);
                object.text("version", r.version);
                object.text("dateAdd", r.dateAdd);
                object.text("os.major", r.osMajor);
                object.text("os.minor", r.osMinor);
                object.text("os.arch", r.osArch);
                object.text("lastKeepAlive", r.lastKeepAlive);
                object.text("registerIP", r.registerIP);
                object.text("disconnection_time", r.disconnectionTime);
                object.integer("status_code", r.statusCode);
                object.text("group", r.group);
                object.close();
            }
            body += ']';
        }
        return jsonBody(200, std::move(body));
    }
};

} // namespace kdb::http
