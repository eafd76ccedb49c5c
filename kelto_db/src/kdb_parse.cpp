// Dispatch of one text request to its database and command.
#include <kelto_db/kdb_protocol.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cjson/cJSON.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include <kelto_db/kdb_global.h>
#include <kelto_db/kdb_state.h>
#include <json_nesting/escapedNul.hpp>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>


namespace
{
namespace members = kdb_vocabulary::members;

int g_sync_cursor = 0;

void answer(char* output, const char* format, ...) __attribute__((format(printf, 2, 3)));
void answer(char* output, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(output, KDB_ANSWER_SIZE, format, args);
    va_end(args);
}

// "word payload" with the payload printed unformatted; false, with nothing answered, when
// the printed payload does not stay below the bound of every answer.
bool answerJson(char* output, int status, const cJSON* payload)
{
    char* text = cJSON_PrintUnformatted(payload);
    const bool fits = !text || strlen(text) < KDB_MAX_RESPONSE;
    if (fits)
    {
        answer(output, "%s %s", kdb_answer_words[status], text ? text : "[]");
    }
    free(text);
    return fits;
}

std::vector<std::string> words(const char* text)
{
    std::vector<std::string> result;
    std::string current;
    for (const char* c = text ? text : ""; *c; ++c)
    {
        if (*c == ' ')
        {
            if (!current.empty())
            {
                result.push_back(current);
                current.clear();
            }
            continue;
        }
        current += *c;
    }
    if (!current.empty())
    {
        result.push_back(current);
    }
    return result;
}

// A word that is wholly a decimal number within the range of T: a word strtol would
// read only in part ("5abc", "abc" as 0) names another agent than the one meant.
template<typename T>
bool number(const std::string& word, T& out)
{
    const char* digits = word.c_str() + (word.starts_with('-') ? 1 : 0);
    if (*digits < '0' || *digits > '9')
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < std::numeric_limits<T>::min()
        || value > std::numeric_limits<T>::max())
    {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

int badNumber(char* output, const char* near)
{
    mdebug1("Invalid DB query syntax.");
    mdebug2("Global DB query error near: %s", near);
    answer(output, "err Invalid DB query syntax, near '%.32s'", near);
    return -1;
}

struct JsonArg
{
    cJSON* root {nullptr};
    ~JsonArg() { cJSON_Delete(root); }
};

// Parses the whole argument; on failure answers the syntax error. Texts that carry
// credentials are never echoed into the log, only the offset where parsing stopped.
bool parseJson(JsonArg& arg, const char* text, char* output, const char* syntax_line, const char* offset_line)
{
    const char* end = nullptr;
    // A text with an escaped NUL would be kept cut short at it.
    arg.root = json_nesting::holdsEscapedNul(text) ? nullptr : cJSON_ParseWithOpts(text, &end, true);
    if (arg.root)
    {
        return true;
    }
    mdebug1("%s", syntax_line);
    if (offset_line)
    {
        mdebug2(offset_line, end ? static_cast<long>(end - text) : -1L);
    }
    else
    {
        mdebug2("Global DB JSON error near: %s", end ? end : "");
    }
    answer(output, "err Invalid JSON syntax, near '%.32s'", text);
    return false;
}

const char* str(const cJSON* object, const char* member)
{
    const cJSON* item = cJSON_GetObjectItem(object, member);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A JSON number that is a whole number within the range of T: cJSON keeps a double, which
// its int view would cut (N.5 as N) or saturate (1e300 as the largest int).
template<typename T>
bool wholeNumber(const cJSON* item, T& out)
{
    if (!cJSON_IsNumber(item))
    {
        return false;
    }
    const double value = item->valuedouble;
    // Both bounds are powers of two, exact as doubles; the upper one is one past the range.
    const double below = static_cast<double>(std::numeric_limits<T>::min());
    const double above = -below;
    if (!(value >= below && value < above) || std::trunc(value) != value)
    {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

bool isNum(const cJSON* object, const char* member)
{
    int unused = 0;
    return wholeNumber(cJSON_GetObjectItem(object, member), unused);
}

// Only after isNum accepted the member.
int num(const cJSON* object, const char* member)
{
    int value = 0;
    wholeNumber(cJSON_GetObjectItem(object, member), value);
    return value;
}

int sqlFailure(kdb_t* kdb, char* output)
{
    mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME,
            sqlite3_errmsg(kdb->db));
    answer(output, "err Cannot execute Global database query; %s", sqlite3_errmsg(kdb->db));
    return -1;
}

int fixedFailure(char* output, const char* text)
{
    mdebug1("%s", text);
    answer(output, "err %s", text);
    return -1;
}

char* validated(kdb_t* kdb, int id, const char* requested)
{
    return kdb_global_validate_sync_status(kdb, id, requested);
}

int insertAgent(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when inserting agent.",
                   "Global DB JSON syntax error at offset %ld when inserting agent."))
    {
        return -1;
    }
    const char* name = str(arg.root, members::kName);
    int64_t date = 0;
    if (!isNum(arg.root, members::kId) || !wholeNumber(cJSON_GetObjectItem(arg.root, members::kDateAdd), date)
        || !name || !*name)
    {
        mdebug1("Global DB Invalid JSON data when inserting agent. Not compliant with constraints defined in the "
                "database.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    if (kdb_global_insert_agent(kdb, num(arg.root, members::kId), name, str(arg.root, members::kIp),
                                str(arg.root, members::kRegisterIp), str(arg.root, members::kInternalKey),
                                str(arg.root, members::kReenrollSecret), str(arg.root, members::kGroup),
                                date)
        < 0)
    {
        return sqlFailure(kdb, output);
    }
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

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
    char* status = validated(kdb, id, sync ? sync : kdb_vocabulary::sync_status::kSynced);
    const int result = kdb_global_update_agent_version(
        kdb, id, str(arg.root, members::kOsName), str(arg.root, members::kOsVersion),
        str(arg.root, members::kOsMajor), str(arg.root, members::kOsMinor), str(arg.root, members::kOsType),
        str(arg.root, members::kOsPlatform), str(arg.root, members::kOsArch), str(arg.root, members::kVersion),
        str(arg.root, members::kAgentIp), str(arg.root, members::kConnectionStatus), status);
    free(status);
    if (result < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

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
    if (kdb_global_set_agent_credentials(kdb, num(arg.root, members::kId), name, ip, key, secret) < 0)
    {
        return sqlFailure(kdb, output);
    }
    answer(output, "ok");
    return 0;
}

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
    if (!isNum(arg.root, members::kId) || !isNum(arg.root, members::kStatusCode) || !sync
        || (version && !cJSON_IsString(version)) || (connection && !cJSON_IsString(connection)))
    {
        mdebug1("Global DB Invalid JSON data when updating agent status code.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const int id = num(arg.root, members::kId);
    char* status = validated(kdb, id, sync);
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

int deleteAgent(kdb_t* kdb, char* args, char* output)
{
    int id = 0;
    if (!number(args, id))
    {
        return badNumber(output, args);
    }
    if (kdb_global_delete_agent(kdb, id) < 0)
    {
        return fixedFailure(output, "Error deleting agent from agent table in global.db.");
    }
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

int rows(char* output, cJSON* result, const char* failure, int status = KDB_OK)
{
    const bool answered = result && answerJson(output, status, result);
    cJSON_Delete(result);
    return answered ? 0 : fixedFailure(output, failure);
}

int selectAgentGroup(kdb_t* kdb, char* args, char* output)
{
    int id = 0;
    if (!number(args, id))
    {
        return badNumber(output, args);
    }
    return rows(output, kdb_global_select_agent_group(kdb, id), "Error getting agent group from global.db.");
}

int findGroup(kdb_t* kdb, char* args, char* output)
{
    return rows(output, kdb_global_find_group(kdb, args), "Error getting group id from global.db.");
}

int insertAgentGroup(kdb_t* kdb, char* args, char* output)
{
    if (kdb_global_insert_agent_group(kdb, args) < 0)
    {
        return fixedFailure(output, "Error inserting group in global.db.");
    }
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

int getGroupAgents(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    if (list.empty())
    {
        return fixedFailure(output, "Invalid arguments, group name not found.");
    }
    if (list.size() < 2 || list[1] != "last_id")
    {
        return fixedFailure(output, "Invalid arguments, 'last_id' not found.");
    }
    if (list.size() < 3)
    {
        return fixedFailure(output, "Invalid arguments, last agent id not found.");
    }
    int last = 0;
    if (!number(list[2], last))
    {
        return badNumber(output, list[2].c_str());
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_group_agents(kdb, &status, list[0].c_str(), last);
    return rows(output, result, "Error getting group agents from global.db.", status);
}

int deleteGroup(kdb_t* kdb, char* args, char* output)
{
    if (kdb_global_delete_group(kdb, args) < 0)
    {
        return fixedFailure(output, "Error deleting group in global.db.");
    }
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

int selectGroups(kdb_t* kdb, char*, char* output)
{
    return rows(output, kdb_global_select_groups(kdb), "Error getting groups from global.db.");
}

int syncAgentGroupsGet(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when parsing sync-agent-groups-get", nullptr))
    {
        return -1;
    }
    const cJSON* condition = cJSON_GetObjectItem(arg.root, members::kCondition);
    const cJSON* last_id = cJSON_GetObjectItem(arg.root, members::kLastId);
    const cJSON* set_synced = cJSON_GetObjectItem(arg.root, members::kSetSynced);
    const cJSON* get_hash = cJSON_GetObjectItem(arg.root, members::kGetGlobalHash);
    const cJSON* delta = cJSON_GetObjectItem(arg.root, members::kAgentRegistrationDelta);
    int last = 0;
    int64_t since = 0;
    if ((condition && !cJSON_IsString(condition)) || (last_id && (!wholeNumber(last_id, last) || last < 0))
        || (set_synced && !cJSON_IsBool(set_synced)) || (get_hash && !cJSON_IsBool(get_hash))
        || (delta && (!wholeNumber(delta, since) || since < 0)))
    {
        mdebug1("Invalid alternative fields data in sync-agent-groups-get command.");
        answer(output, "err Invalid JSON data, invalid alternative fields data");
        return -1;
    }
    int mode = 2;
    if (condition)
    {
        mode = strcmp(condition->valuestring, "sync_status") == 0 ? 0 : strcmp(condition->valuestring, "all") == 0 ? 1 : 3;
    }
    cJSON* response = nullptr;
    const int status = kdb_global_sync_agent_groups_get(kdb, mode, last,
                                                        cJSON_IsTrue(set_synced), cJSON_IsTrue(get_hash),
                                                        since,
                                                        &response);
    if (!response)
    {
        answer(output, "err Could not obtain a response from kdb_global_sync_agent_groups_get");
        return -1;
    }
    char* text = cJSON_PrintUnformatted(response);
    cJSON_Delete(response);
    int result = 0;
    if (strlen(text) > KDB_MAX_RESPONSE)
    {
        answer(output, "err Invalid response from kdb_global_sync_agent_groups_get");
        result = -1;
    }
    else
    {
        answer(output, "%s %s", kdb_answer_words[status], text);
    }
    free(text);
    return result;
}

int setAgentGroups(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax when parsing set_agent_groups", nullptr))
    {
        return -1;
    }
    const char* mode = str(arg.root, members::kMode);
    const cJSON* data = cJSON_GetObjectItem(arg.root, members::kData);
    if (!mode || !cJSON_IsArray(data))
    {
        mdebug1("Missing mandatory fields in set_agent_groups command.");
        answer(output, "err Invalid JSON data, missing required fields");
        return -1;
    }
    static const char* const modes[] = {"override", "append", "empty_only", "remove"};
    int mode_index = -1;
    for (int index = 0; index < 4; ++index)
    {
        if (strcmp(mode, modes[index]) == 0)
        {
            mode_index = index;
        }
    }
    if (mode_index < 0)
    {
        mdebug1("Invalid mode '%s' in set_agent_groups command.", mode);
        answer(output, "err Invalid mode '%s' in set_agent_groups command", mode);
        return -1;
    }
    const char* sync = str(arg.root, members::kSyncStatus);
    const int status =
        kdb_global_set_agent_groups(kdb, mode_index, sync ? sync : kdb_vocabulary::sync_status::kSynced, data);
    kdb_global_group_hash_cache(2, nullptr);
    if (status == KDB_OK)
    {
        answer(output, "ok");
        return 0;
    }
    answer(output, "%s An error occurred during the set of the groups", kdb_answer_words[KDB_ERR]);
    return -1;
}

int syncAgentInfoGet(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    if (list.size() >= 2 && list[0] == "last_id" && !number(list[1], g_sync_cursor))
    {
        g_sync_cursor = 0;
        return badNumber(output, list[1].c_str());
    }
    char* text = nullptr;
    const int status = kdb_global_sync_agent_info_get(kdb, &g_sync_cursor, &text);
    answer(output, "%s %s", kdb_answer_words[status], text ? text : "");
    free(text);
    if (status != KDB_DUE)
    {
        g_sync_cursor = 0;
    }
    return 0;
}

// Every number a row binds is whole and within its column's range (times are 64-bit, an
// id and a status code ints): checked for all rows before the first is applied.
bool syncRowsHoldWholeNumbers(const cJSON* rows)
{
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, rows)
    {
        for (const char* name : kdb_vocabulary::kSyncAgentInfoSet.members)
        {
            const cJSON* member = cJSON_GetObjectItem(row, name);
            if (!cJSON_IsNumber(member))
            {
                continue;
            }
            int64_t time = 0;
            int value = 0;
            const bool is_time = strcmp(name, members::kLastKeepalive) == 0
                                 || strcmp(name, members::kDisconnectionTime) == 0;
            if (!(is_time ? wholeNumber(member, time) : wholeNumber(member, value)))
            {
                return false;
            }
        }
    }
    return true;
}

int syncAgentInfoSet(kdb_t* kdb, char* args, char* output)
{
    JsonArg arg;
    if (!parseJson(arg, args, output, "Global DB Invalid JSON syntax updating unsynced agents.", nullptr))
    {
        return -1;
    }
    if (!syncRowsHoldWholeNumbers(arg.root))
    {
        mdebug1("Global DB Invalid JSON data updating unsynced agents.");
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const cJSON* agent = nullptr;
    cJSON_ArrayForEach(agent, arg.root)
    {
        if (kdb_global_sync_agent_info_set(kdb, agent) < 0)
        {
            mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME,
                    sqlite3_errmsg(kdb->db));
            answer(output, "err Cannot execute Global database query; %s", sqlite3_errmsg(kdb->db));
            return -1;
        }
    }
    answer(output, "ok");
    return 0;
}

int recalculateHashes(kdb_t* kdb, char*, char* output)
{
    if (kdb_global_recalculate_all_agent_groups_hash(kdb) < 0)
    {
        mwarn("Error recalculating group hash of agents in global.db.");
        answer(output, "err Error recalculating group hash of agents in global.db");
        return -1;
    }
    answer(output, "ok");
    return 0;
}

int disconnectAgents(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    static const char* const missing[] = {"Invalid arguments last id not found",
                                          "Invalid arguments keepalive not found",
                                          "Invalid arguments sync_status not found"};
    if (list.size() < 3)
    {
        mdebug1("%s.", missing[list.size()]);
        answer(output, "err %s", missing[list.size()]);
        return -1;
    }
    int last = 0;
    int64_t keepalive = 0;
    if (!number(list[0], last) || !number(list[1], keepalive))
    {
        return badNumber(output, args);
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_agents_to_disconnect(kdb, last, keepalive, list[2].c_str(), &status);
    return rows(output, result, "Error getting agents to be disconnected from global.db.", status);
}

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
        const int result = kdb_global_get_all_agents_context(kdb);
        if (result != 0)
        {
            answer(output, "err Error getting agents from global.db.");
            return result;
        }
        answer(output, "ok []");
        return 0;
    }
    if (list.size() < 2)
    {
        mdebug1("Invalid arguments 'last_id' not found.");
        answer(output, "err Invalid arguments 'last_id' not found");
        return -1;
    }
    int last = 0;
    if (!number(list[1], last))
    {
        return badNumber(output, list[1].c_str());
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_all_agents(kdb, last, &status);
    return rows(output, result, "Error getting agents from global.db.", status);
}

int getDistinctGroups(kdb_t* kdb, char* args, char* output)
{
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_distinct_agent_groups(kdb, args ? args : "", &status);
    return rows(output, result, "Error getting agent groups from global.db.", status);
}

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
    if (!number(list[0], last))
    {
        return badNumber(output, list[0].c_str());
    }
    int status = KDB_UNK;
    cJSON* result = kdb_global_get_agents_by_connection_status(kdb, last, list[1].c_str(), &status);
    return rows(output, result, "Error getting agents by connection status from global.db.", status);
}

int backup(kdb_t** kdb, char* args, char* output)
{
    return kdb_parse_global_backup(kdb, args, output);
}

int commit(kdb_t* kdb, char*, char* output)
{
    if (kdb_commit_transaction(kdb) < 0)
    {
        mdebug1("Global DB Cannot end transaction.");
        answer(output, "err Cannot end transaction");
        return -1;
    }
    answer(output, "ok ");
    return 0;
}

// The parser of each word the table serves; what the word needs and when its changes
// become durable come with it. sql and get-membership-generation are served before the table.
struct Command
{
    const kdb_vocabulary::Word* word;
    int (*parser)(kdb_t*, char*, char*);
};

using namespace kdb_vocabulary;

constexpr Command kCommands[] = {
    {&kInsertAgent, insertAgent},
    {&kUpdateAgentData, updateAgentData},
    {&kUpdateKeepalive, updateKeepalive},
    {&kSetAgentCredentials, setCredentials},
    {&kUpdateConnectionStatus, updateConnectionStatus},
    {&kUpdateStatusCode, updateStatusCode},
    {&kDeleteAgent, deleteAgent},
    {&kSelectAgentGroup, selectAgentGroup},
    {&kFindGroup, findGroup},
    {&kInsertAgentGroup, insertAgentGroup},
    {&kGetGroupAgents, getGroupAgents},
    {&kDeleteGroup, deleteGroup},
    {&kSelectGroups, selectGroups},
    {&kSyncAgentGroupsGet, syncAgentGroupsGet},
    {&kSetAgentGroups, setAgentGroups},
    {&kSyncAgentInfoGet, syncAgentInfoGet},
    {&kSyncAgentInfoSet, syncAgentInfoSet},
    {&kRecalculateAgentGroupHashes, recalculateHashes},
    {&kDisconnectAgents, disconnectAgents},
    {&kGetAllAgents, getAllAgents},
    {&kGetDistinctGroups, getDistinctGroups},
    {&kGetAgentInfo, getAgentInfo},
    {&kGetAgentsByConnectionStatus, getAgentsByConnectionStatus},
    {&kBackup, nullptr},
    {&kCommit, commit},
};
static_assert(std::size(kCommands) + 2 == kWords.size(), "every declared word is served");

int syntaxError(char* output, const char* near)
{
    answer(output, "err Invalid DB query syntax, near '%.32s'", near);
    return -1;
}

bool isSelect(const char* sql)
{
    while (isspace(static_cast<unsigned char>(*sql)))
    {
        ++sql;
    }
    return strncasecmp(sql, "SELECT", 6) == 0;
}

// A durable command's answer stands only once its transaction is committed. A failed
// commit answers err, and what the command wrote is not kept for a later commit either.
int commitBeforeAnswer(kdb_t* kdb, int result, char* output)
{
    std::string cause;
    if (kdb_commit_or_undo(kdb, &cause) == 0)
    {
        return result;
    }
    mdebug1("Global DB Cannot end transaction.");
    answer(output, "err Cannot execute Global database query; %s", cause.c_str());
    return -1;
}

int runGlobal(kdb_t** kdb, char* command, char* args, char* output)
{
    if (command == std::string_view(kSql.word))
    {
        kdb_state_inc(KDB_C_SQL);
        if (!args)
        {
            mdebug1("Global DB Invalid DB query syntax.");
            mdebug2("Global DB query error near: %s", command);
            return syntaxError(output, command);
        }
        struct timeval start;
        gettimeofday(&start, nullptr);
        const char* cause = nullptr;
        cJSON* result = kdb_exec((*kdb)->db, args, &cause);
        const bool select = isSelect(args);
        if (!select)
        {
            kdb_global_group_hash_cache(2, nullptr);
        }
        if (!result)
        {
            kdb_state_add_time(KDB_C_SQL, kdb_elapsed(&start));
            mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME, cause);
            answer(output, "err Cannot execute Global database query; %s", cause);
            return -1;
        }
        // Free SQL may change anything, agents included.
        const int committed = select ? 0 : commitBeforeAnswer(*kdb, 0, output);
        kdb_state_add_time(KDB_C_SQL, kdb_elapsed(&start));
        if (committed == 0)
        {
            answerJson(output, KDB_OK, result);
        }
        cJSON_Delete(result);
        return committed;
    }
    for (const Command& entry : kCommands)
    {
        if (strcmp(entry.word->word, command) != 0)
        {
            continue;
        }
        const kdb_counter counter = kdb_word_counter(*entry.word);
        kdb_state_inc(counter);
        if (entry.word->needs_argument && !args)
        {
            mdebug1("Global DB Invalid DB query syntax for %s.", command);
            mdebug2("Global DB query error near: %s", command);
            return syntaxError(output, command);
        }
        struct timeval start;
        gettimeofday(&start, nullptr);
        int result = entry.parser ? entry.parser(*kdb, args, output) : backup(kdb, args, output);
        if (entry.word->durability == Durable)
        {
            result = commitBeforeAnswer(*kdb, result, output);
        }
        else if (entry.word->durability == Batched && result == 0 && (*kdb)->transaction)
        {
            ++(*kdb)->uncommitted;
        }
        kdb_state_add_time(counter, kdb_elapsed(&start));
        return result;
    }
    mdebug1("Invalid DB query syntax.");
    mdebug2("Global DB query error near: %s", command);
    return syntaxError(output, command);
}

int parseGlobal(char* rest, char* output, int peer)
{
    w_inc_global();
    const char* blank = strchr(rest, ' ');
    const size_t word = blank ? static_cast<size_t>(blank - rest) : strlen(rest);
    const std::string_view head(rest, word);
    // Credentials and free SQL (which may set them) stay out of the log: the word and a length only.
    if (blank && (head == kInsertAgent.word || head == kSetAgentCredentials.word))
    {
        mdebug2("Global query: %.*s (arguments not logged: they carry credentials)", static_cast<int>(word), rest);
    }
    else if (blank && head == kSql.word)
    {
        mdebug2("Global query: sql (%zu characters not logged)", strlen(blank + 1));
    }
    else
    {
        mdebug2("Global query: %s", rest);
    }
    // Asked by every client once a second or so: answered without the database and its lock.
    if (head == kGetMembershipGeneration.word)
    {
        answer(output, "ok %llu", static_cast<unsigned long long>(kdb_membership_generation()));
        return 0;
    }
    struct timeval start;
    gettimeofday(&start, nullptr);
    kdb_t* kdb = kdb_open_global();
    if (!kdb)
    {
        mdebug2("Couldn't open DB global: %s/%s.db", KDB_DIR, KDB_GLOB_NAME);
        answer(output, "err Couldn't open DB global");
        kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
        return -1;
    }
    if (!kdb->enabled)
    {
        mdebug2("Database disabled: %s/%s.db.", KDB_DIR, KDB_GLOB_NAME);
        answer(output, "err DB global disabled.");
        kdb_pool_leave(kdb);
        kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
        return -1;
    }
    kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
    kdb->peer = peer;
    char* args = strchr(rest, ' ');
    if (args)
    {
        *args++ = '\0';
    }
    const int result = runGlobal(&kdb, rest, args, output);
    kdb_check_rollback(kdb);
    if (result == -1)
    {
        const std::string path = std::string(KDB_DIR) + "/" + KDB_GLOB_NAME + ".db";
        if (!is_readable_file(path.c_str()))
        {
            mwarn("DB(%s) not found. This behavior is unexpected, the database will be recreated.", path.c_str());
            kdb_close(kdb, false);
        }
    }
    kdb_pool_leave(kdb);
    return result;
}

int parseMitre(char* rest, char* output)
{
    w_inc_mitre();
    mdebug2("Mitre query: %s", rest);
    kdb_t* kdb = kdb_open_mitre();
    if (!kdb)
    {
        mdebug2("Couldn't open DB mitre: %s/%s.db", KDB_MITRE_DIR, KDB_MITRE_NAME);
        answer(output, "err Couldn't open DB mitre");
        return -1;
    }
    char* sql = strchr(rest, ' ');
    if (sql)
    {
        *sql++ = '\0';
    }
    if (strcmp(rest, "sql") != 0 || !sql)
    {
        mdebug1("Invalid DB query syntax.");
        mdebug2("DB query error near: %s", rest);
        kdb_pool_leave(kdb);
        return syntaxError(output, rest);
    }
    kdb_state_inc(KDB_C_MITRE_SQL);
    struct timeval start;
    gettimeofday(&start, nullptr);
    const char* cause = nullptr;
    cJSON* result = kdb_exec(kdb->db, sql, &cause);
    kdb_state_add_time(KDB_C_MITRE_SQL, kdb_elapsed(&start));
    int ret = 0;
    if (result)
    {
        answerJson(output, KDB_OK, result);
        cJSON_Delete(result);
    }
    else
    {
        mdebug1("Mitre DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_MITRE_DIR, KDB_MITRE_NAME, cause);
        mdebug2("Mitre DB SQL query: %s", sql);
        answer(output, "err Cannot execute Mitre database query; %s", cause);
        ret = -1;
    }
    kdb_pool_leave(kdb);
    return ret;
}
} // namespace

void kdb_reset_sync_cursor(void)
{
    g_sync_cursor = 0;
}

int kdb_parse(char* input, char* output, int peer)
{
    w_inc_queries_total();
    output[0] = '\0';
    while (*input == ' ' || *input == '\n')
    {
        ++input;
    }
    char* rest = strchr(input, ' ');
    if (!rest)
    {
        mdebug1("Invalid DB query syntax.");
        mdebug2("DB query: %s", input);
        return syntaxError(output, input);
    }
    *rest++ = '\0';
    if (strcmp(input, kdb_vocabulary::kActor) == 0)
    {
        return parseGlobal(rest, output, peer);
    }
    if (strcmp(input, "mitre") == 0)
    {
        return parseMitre(rest, output);
    }
    mdebug1("Invalid DB query actor: %s", input);
    answer(output, "err Invalid DB query actor: '%.32s'", input);
    return -1;
}

sqlite3* kdb_global_pre(kdb_t** out)
{
    *out = nullptr;
    w_inc_queries_total();
    w_inc_global();
    struct timeval start;
    gettimeofday(&start, nullptr);
    kdb_t* kdb = kdb_open_global();
    sqlite3* db = nullptr;
    if (!kdb)
    {
        mdebug2("Couldn't open DB global: %s/%s.db", KDB_DIR, KDB_GLOB_NAME);
    }
    else if (!kdb->enabled)
    {
        mdebug2("Database disabled: %s/%s.db.", KDB_DIR, KDB_GLOB_NAME);
        kdb_pool_leave(kdb);
    }
    else if (kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        kdb_pool_leave(kdb);
    }
    else
    {
        *out = kdb;
        db = kdb->db;
    }
    kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
    return db;
}

void kdb_global_post(kdb_t* kdb)
{
    kdb_check_rollback(kdb);
    kdb_pool_leave(kdb);
}
