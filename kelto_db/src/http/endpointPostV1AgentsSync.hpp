// The database daemon's HTTP endpoint that applies a sync document, all or nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <json_nesting/jsonNesting.hpp>
#include <socket_vocabulary/kdb_vocabulary.h>

#include "responses.hpp"

namespace kdb::http
{

// POST /v1/agents/sync: applies the lists GET /v1/agents/sync answers, all or nothing.
template<typename TConnection, typename TStatement>
class TEndpointPostV1AgentsSync
{
public:
    // Limit passed to the nesting check that runs ahead of the parser.
    static constexpr std::size_t kMaxDepth = 256;

    // Throws MalformedBody for a body it cannot use, which the common frame answers with 400;
    // other exceptions pass through to it as well. The success answer has an empty body and does
    // not say how many agents were changed.
    static kelto::uds_http::HttpResponse call(const TConnection& connection, const kelto::uds_http::HttpRequest& request)
    {
        nlohmann::json body;
        try
        {
            // Has to come before the parse, so that a body nested too deeply is refused before a
            // document tree is built from it.
            checkDepth(request.body);
            // The arguments after the body mean no callback, exceptions on, and comments refused.
            // A syntax error thus arrives as a parse exception and becomes MalformedBody below.
            body = nlohmann::json::parse(request.body, nullptr, true, false);
        }
        catch (const std::invalid_argument&)
        {
            throw MalformedBody {};
        }
        catch (const nlohmann::json::exception&)
        {
            throw MalformedBody {};
        }
        // Valid JSON that is not an object, such as [] or 5, has no lists to apply and is answered
        // as a success without touching the database.
        if (!body.is_object())
        {
            return {200, "", {}};
        }
        // One request applies whole: an error undoes the elements before it.
        connection.execute("SAVEPOINT agents_sync;");
        // The catch takes every exception type, since MalformedBody does not derive from
        // std::exception and would otherwise leave the savepoint open.
        try
        {
            apply(connection, body);
        }
        catch (...)
        {
            // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack; the
            // RELEASE takes it off.
            connection.execute("ROLLBACK TO agents_sync; RELEASE agents_sync;");
            throw;
        }
        // Inside an open transaction this only folds the changes into it. The route is registered
        // with Writes::Durably, so the frame commits after the 200 returned here and can still
        // turn it into a 500.
        connection.execute("RELEASE agents_sync;");
        return {200, "", {}};
    }

    static void checkDepth(const std::string& body)
    {
        if (!json_nesting::nestsWithin(body, kMaxDepth))
        {
            throw std::invalid_argument("Body nests deeper than the allowed limit.");
        }
    }

private:
    // One SQL parameter: the JSON member it is read from and whether it is bound as text or as an
    // integer.
    struct Field
    {
        const char* key;
        bool text;
    };

    // The position of a field in its list is the number of its "?" in the SQL, with id last for
    // the WHERE clause. Adding or moving a column means changing both: syncreq has 15 fields for
    // 15 placeholders. The kinds run in this order, so for an agent present in several lists the
    // later update overwrites shared columns.
    static void apply(const TConnection& connection, const nlohmann::json& body)
    {
        static const std::vector<Field> syncreq = {
            {"ip", true},      {"name", true},    {"os_arch", true},        {"os_major", true},
            {"os_minor", true}, {"os_name", true}, {"os_type", true},       {"os_platform", true},
            {"os_version", true}, {"version", true}, {"last_keepalive", false}, {"connection_status", true},
            {"disconnection_time", false}, {"status_code", false}, {"id", false}};
        static const std::vector<Field> keepalive = {{"version", true}, {"id", false}};
        static const std::vector<Field> status = {{"connection_status", true}, {"disconnection_time", false},
                                                  {"status_code", false}, {"version", true}, {"id", false}};
        kind(connection, body, kdb_vocabulary::sync_status::kSyncReq,
             "UPDATE agent SET ip = ?, name = ?, os_arch = ?, os_major = ?, os_minor = ?, os_name = ?, os_type = ?, "
             "os_platform = ?, os_version = ?, version = ?, last_keepalive = ?, connection_status = ?, "
             "disconnection_time = ?, status_code= ?, sync_status = 'synced' WHERE id = ?;",
             syncreq, true);
        kind(connection, body, kdb_vocabulary::sync_status::kSyncReqKeepalive,
             "UPDATE agent SET last_keepalive = STRFTIME('%s', 'NOW'),sync_status = 'synced',connection_status = "
             "'active',disconnection_time = 0,status_code = 0, version = ? WHERE id = ?;",
             keepalive, false);
        kind(connection, body, kdb_vocabulary::sync_status::kSyncReqStatus,
             "UPDATE agent SET connection_status = ?, sync_status = 'synced', disconnection_time = ?, status_code = "
             "?, version = ? WHERE id = ?;",
             status, false);
    }

    // Accepts fractions by cutting them toward zero: 3.9 becomes 3 and -3.9 becomes -3. Strings,
    // booleans and null are refused.
    static std::int64_t integer(const nlohmann::json& value)
    {
        if (value.is_number_integer())
        {
            return value.get<std::int64_t>();
        }
        if (value.is_number_float())
        {
            return static_cast<std::int64_t>(std::trunc(value.get<double>()));
        }
        throw MalformedBody {};
    }

    // Runs one prepared update per element of the list under key. A missing list is no error and
    // changes nothing.
    static void kind(const TConnection& connection, const nlohmann::json& body, const char* key, const char* sql,
                     const std::vector<Field>& fields, bool idFirst)
    {
        const auto member = body.find(key);
        if (member == body.end())
        {
            return;
        }
        std::vector<nlohmann::json> elements;
        // An object is walked by its values, so {"a": {...}} counts as a list of one element. Null
        // gives no elements, while a lone scalar is kept as an element and refused below for not
        // being an object.
        if (member->is_array() || member->is_object())
        {
            for (const auto& element : *member)
            {
                elements.push_back(element);
            }
        }
        else if (!member->is_null())
        {
            elements.push_back(*member);
        }
        TStatement statement(connection, sql);
        for (const auto& element : elements)
        {
            if (!element.is_object() || !element.contains("id"))
            {
                throw MalformedBody {};
            }
            if (idFirst)
            {
                // The value is dropped; the call is there to throw on an unusable id before any
                // field of this element is bound.
                integer(element.at("id"));
            }
            int index = 1;
            for (const Field& field : fields)
            {
                const auto value = element.find(field.key);
                if (field.text)
                {
                    if (value != element.end() && !value->is_string())
                    {
                        throw MalformedBody {};
                    }
                    // A missing text is bound as an empty string, not as SQL NULL, so it
                    // overwrites the column; an explicit null is refused above. The bound view
                    // points into element, which stays alive past the step.
                    statement.bind(index, value == element.end() ? std::string_view("", 0)
                                                                 : std::string_view(value->template get_ref<const std::string&>()));
                }
                else
                {
                    // A missing number becomes 0. This holds for id too, but the check above has
                    // made sure that id is present.
                    statement.bind(index, value == element.end() ? std::int64_t {0} : integer(*value));
                }
                ++index;
            }
            // An id that matches no row updates nothing and goes unreported.
            statement.step();
            // Makes the statement ready for the next element. Each pass binds every parameter
            // again, so no value carries over from the element before.
            statement.reset();
        }
    }
};

} // namespace kdb::http
