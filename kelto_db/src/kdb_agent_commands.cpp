// The kdb.sock commands on agents: insert, update, credentials, status, delete and
// the listings, for the dispatcher's table.
#include "kdb_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <kelto_db/kdb_global.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>

#include "kdb_command_args.h"

namespace kdb_command
{
// Answers in output and returns 0 or a negative code. The steps are parse, check, look for an
// identical agent, insert, then drop the cached group hash; each failure returns at once.
int insertAgent(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    // parseJson gets output and the messages for both kinds of syntax error, so the failing branch
    // has nothing left to answer. Passing nullptr as the last message, as some commands below do,
    // leaves out the one with the offset.
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when inserting agent.",
                   "Global DB JSON syntax error at offset %ld when inserting agent."))
    {
        return -1;
    }
    const char* name = str(arg.root, members::kName);
    int64_t date = 0;
    // Only id, a whole-number date and a non-empty name are required. The addresses, keys and
    // group may be absent and are passed on as str() returned them.
    if (!isNum(arg.root, members::kId) || !wholeNumber(cJSON_GetObjectItem(arg.root, members::kDateAdd), date)
        || !name || !*name)
    {
        mdebug1("Global DB Invalid JSON data when inserting agent. Not compliant with constraints defined in the "
                "database.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    const char* ip = str(arg.root, members::kIp);
    const char* register_ip = str(arg.root, members::kRegisterIp);
    const char* key = str(arg.root, members::kInternalKey);
    const char* secret = str(arg.root, members::kReenrollSecret);
    // Sent again after a lost answer, by a client that cannot tell whether it ran.
    if (kdb_global_agent_holds(kdb, id, name, ip, register_ip, key, secret))
    {
        mdebug2("Global DB agent %d is already registered as asked.", id);
        answer(output, "ok");
        return 0;
    }
    // The group is part of the insert but not of the comparison above, so a repeat that differs
    // only in its group is still answered "ok" without applying it.
    if (kdb_global_insert_agent(kdb, id, name, ip, register_ip, key, secret, str(arg.root, members::kGroup), date) < 0)
    {
        return sqlFailure(kdb, output);
    }
    // Runs only after the insert has succeeded, because a new agent can change group membership.
    // deleteAgent makes the same call for the same reason.
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

// Only the id is required. The remaining members go to the update as str() gave them, with no test
// here for missing ones.
int updateAgentData(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when updating agent version.", nullptr))
    {
        return -1;
    }
    if (!isNum(arg.root, members::kId))
    {
        mdebug1("Global DB Invalid JSON data when updating agent version.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    const char* sync = str(arg.root, members::kSyncStatus);
    // Without a sync_status in the request the agent is marked as synced. validated() has the last
    // word on the value, knowing the agent's id, and returns a string that this function must
    // free.
    char* status = validated(kdb, id, sync ? sync : kdb_vocabulary::sync_status::kSynced);
    const int result = kdb_global_update_agent_version(
        kdb, id, str(arg.root, members::kOsName), str(arg.root, members::kOsVersion),
        str(arg.root, members::kOsMajor), str(arg.root, members::kOsMinor), str(arg.root, members::kOsType),
        str(arg.root, members::kOsPlatform), str(arg.root, members::kOsArch), str(arg.root, members::kVersion),
        str(arg.root, members::kAgentIp), str(arg.root, members::kConnectionStatus), status);
    // Freed before the result is looked at, so the failing path does not leak it. The later status
    // commands keep the same order.
    free(status);
    if (result < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

// Unlike updateAgentData, this has no default for sync_status: id, connection status and sync
// status must all be there.
int updateKeepalive(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when updating agent keepalive.", nullptr))
    {
        return -1;
    }
    const char* connection = str(arg.root, members::kConnectionStatus);
    const char* sync = str(arg.root, members::kSyncStatus);
    if (!isNum(arg.root, members::kId) || !connection || !sync)
    {
        mdebug1("Global DB Invalid JSON data when updating agent keepalive.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    // The requested sync status is not stored as sent; what validated() returns for this agent is
    // what reaches the update.
    char* status = validated(kdb, id, sync);
    const int result = kdb_global_update_agent_keepalive(kdb, id, connection, status);
    free(status);
    if (result < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

// Replaces name, register address, key and secret in one call, so all of them must be present
// along with the id. A request cannot change just one and leave the others out.
int setCredentials(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when setting agent credentials.",
                   "Global DB JSON syntax error at offset %ld when setting agent credentials."))
    {
        return -1;
    }
    const char* name = str(arg.root, members::kName);
    const char* ip = str(arg.root, members::kRegisterIp);
    const char* key = str(arg.root, members::kInternalKey);
    const char* secret = str(arg.root, members::kReenrollSecret);
    if (!isNum(arg.root, members::kId) || !name || !ip || !key || !secret)
    {
        mdebug1("Global DB Invalid JSON data when setting agent credentials.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    // Group membership is not touched here, so there is no group hash call after it, in contrast
    // to insert and delete.
    if (kdb_global_set_agent_credentials(kdb, num(arg.root, members::kId), name, ip, key, secret) < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

// Works like updateKeepalive, with a numeric status code required as well. The code is stored
// together with the connection status in one update.
int updateConnectionStatus(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when updating agent connection status.",
                   nullptr))
    {
        return -1;
    }
    const char* connection = str(arg.root, members::kConnectionStatus);
    const char* sync = str(arg.root, members::kSyncStatus);
    if (!isNum(arg.root, members::kId) || !connection || !sync || !isNum(arg.root, members::kStatusCode))
    {
        mdebug1("Global DB Invalid JSON data when updating agent connection status.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    char* status = validated(kdb, id, sync);
    const int result =
        kdb_global_update_agent_connection_status(kdb, id, connection, status, num(arg.root, members::kStatusCode));
    free(status);
    if (result < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

// The version and the connection status are optional here, which is why they are fetched as raw
// items: str() alone would not tell this code whether a null result came from a missing member or
// from one of the wrong type.
int updateStatusCode(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when updating agent status code.", nullptr))
    {
        return -1;
    }
    const char* sync = str(arg.root, members::kSyncStatus);
    const cJSON* version = cJSON_GetObjectItem(arg.root, members::kVersion);
    const cJSON* connection = cJSON_GetObjectItem(arg.root, members::kConnectionStatus);
    // An optional member may be left out, but if present it has to be a string. An explicit JSON
    // null counts as present and is refused.
    if (!isNum(arg.root, members::kId) || !isNum(arg.root, members::kStatusCode) || !sync
        || (version && !cJSON_IsString(version)) || (connection && !cJSON_IsString(connection)))
    {
        mdebug1("Global DB Invalid JSON data when updating agent status code.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    char* status = validated(kdb, id, sync);
    // A missing version or connection status is passed on as nullptr, not as an empty string.
    const int result = kdb_global_update_agent_status_code(kdb, id, num(arg.root, members::kStatusCode),
                                                           version ? version->valuestring : nullptr,
                                                           connection ? connection->valuestring : nullptr, status);
    free(status);
    if (result < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

// Takes a bare number as its argument, not a JSON object, so "15" is a whole request.
int deleteAgent(kdb_t* kdb, char* args, char* output)
{
    int id = 0;
    if (!number(args, id))
    {
        return badNumber(output, args);
    }
    if (kdb_global_delete_agent(kdb, id) < 0)
    {
        // Answers with this fixed text, where the JSON commands above report their failures
        // through sqlFailure.
        return fixedFailure(output, "Error deleting agent from agent table in global.db.");
    }
    // Placed after the delete, so a failed delete leaves the cached hash as it was.
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

// Expects three words in this order: last id, keepalive, sync status. "0 1700 synced" asks with
// last id 0 and keepalive 1700; words after the third are ignored.
int disconnectAgents(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    static const char* const missing[] = {"Invalid arguments last id not found",
                                          "Invalid arguments keepalive not found",
                                          "Invalid arguments sync_status not found"};
    // The number of words given is also the index of the first missing one: with one word,
    // missing[1] names the keepalive. The test keeps the index between 0 and 2, so raising the
    // required count means adding a message.
    if (list.size() < 3)
    {
        mdebug1("%s.", missing[list.size()]);
        answer(output, "err %s", missing[list.size()]);
        return -1;
    }
    int last = 0;
    int64_t keepalive = 0;
    // The id is read as an int and the keepalive as 64 bits. On failure the whole argument text is
    // reported, not the single bad word.
    if (!number(list[0], last) || !number(list[1], keepalive))
    {
        return badNumber(output, args);
    }
    // Starts as unknown and is handed to the query by address, so that rows() receives the query's
    // own outcome together with the result.
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_agents_to_disconnect(kdb, last, keepalive, list[2].c_str(), &status);
    return rows(output, result, "Error getting agents to be disconnected from global.db.", status);
}

// Serves two forms: "last_id 100" lists agents using 100 as the last id, and "context" runs a
// separate query whose rows do not go through rows().
int getAllAgents(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    if (list.empty() || (list[0] != "last_id" && list[0] != "context"))
    {
        mdebug1("Invalid arguments 'last_id' or 'context' not found.");
        answer(output, "err Invalid arguments 'last_id' or 'context' not found");
        return -1;
    }
    if (list[0] == "context")
    {
        // This call returns only a code and no rows, so success is answered with a fixed empty
        // list. On failure the code itself is returned instead of the usual -1.
        const int result = kdb_global_get_all_agents_context(kdb);
        if (result != 0)
        {
            answer(output, "err Error getting agents from global.db.");
            return result;
        }
        answer(output, "ok []");
        return 0;
    }
    // Reached only for "last_id", the other keyword having returned above; the number after it is
    // still unchecked.
    if (list.size() < 2)
    {
        mdebug1("Invalid arguments 'last_id' not found.");
        answer(output, "err Invalid arguments 'last_id' not found");
        return -1;
    }
    int last = 0;
    if (!number(list[1], last))
    {
        // Reports just the word that failed to parse, since the first word is a keyword and not
        // part of the number.
        return badNumber(output, list[1].c_str());
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_all_agents(kdb, last, &status);
    return rows(output, result, "Error getting agents from global.db.", status);
}

// Reads one number and passes the query's result straight to rows(), without the status that the
// listings by last id hand over.
int getAgentInfo(kdb_t* kdb, char* args, char* output)
{
    int id = 0;
    if (!number(args, id))
    {
        return badNumber(output, args);
    }
    return rows(output, kdb_global_get_agent_info(kdb, id),
                "Error getting agent information from global.db.");
}

// Expects a last id and a connection status, as in "0 active". The two count checks run in order,
// so an empty request is told about last_id and a single word about connection_status.
int getAgentsByConnectionStatus(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    if (list.empty())
    {
        mdebug1("Invalid arguments 'last_id' not found.");
        answer(output, "err Invalid arguments 'last_id' not found");
        return -1;
    }
    if (list.size() < 2)
    {
        mdebug1("Invalid arguments 'connection_status' not found.");
        answer(output, "err Invalid arguments 'connection_status' not found");
        return -1;
    }
    int last = 0;
    // Only the id is checked here; the status word goes to the query as it came, without a
    // comparison against known values.
    if (!number(list[0], last))
    {
        return badNumber(output, list[0].c_str());
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_agents_by_connection_status(kdb, last, list[1].c_str(), &status);
    return rows(output, result, "Error getting agents by connection status from global.db.", status);
}
} // namespace kdb_command
