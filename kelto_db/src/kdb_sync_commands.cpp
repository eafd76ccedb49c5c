// The kdb.sock commands of the cluster's synchronisation: the agents' groups and
// information read and written in batches, for the dispatcher's table.
#include <kelto_db/kdb_protocol.h>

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

namespace
{
// Serves the cluster's batch reads and writes of agent groups and agent information. Each command
// parses its arguments, calls its kdb_global function and writes the answer into output; -1 goes
// with an err answer written here. The group read takes its position from the request, while the
// information read keeps it in g_sync_cursor, one value for the whole process, so that a long
// listing can go on over several requests. The write checks all rows before it applies the first.
int g_sync_cursor = 0;
} // namespace

namespace kdb_command
{
namespace
{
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
            // An absent member or one of another type passes: this check is about numbers alone.
            if (!cJSON_IsNumber(member))
            {
                continue;
            }
            int64_t time = 0;
            int value = 0;
            const bool is_time = strcmp(name, members::kLastKeepalive) == 0
                                 || strcmp(name, members::kDisconnectionTime) == 0;
            // 3000000000 fits a 64-bit time such as last_keepalive, but as an id it exceeds an int
            // and refuses the whole batch.
            if (!(is_time ? wholeNumber(member, time) : wholeNumber(member, value)))
            {
                return false;
            }
        }
    }
    return true;
}
} // namespace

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
    // Defaults for absent fields. The check below also fills last and since through wholeNumber,
    // so it has to come before the query.
    int last = 0;
    int64_t since = 0;
    // Each field may be missing, but one that is present must have its type; a last_id or delta of
    // -1 is refused as well.
    if ((condition && !cJSON_IsString(condition)) || (last_id && (!wholeNumber(last_id, last) || last < 0))
        || (set_synced && !cJSON_IsBool(set_synced)) || (get_hash && !cJSON_IsBool(get_hash))
        || (delta && (!wholeNumber(delta, since) || since < 0)))
    {
        mdebug1("Invalid alternative fields data in sync-agent-groups-get command.");
        answer(output, "err Invalid JSON data, invalid alternative fields data");
        return -1;
    }
    // No condition gives mode 2, "sync_status" 0, "all" 1, and any other string 3, which is left
    // to the query to judge.
    int mode = 2;
    if (condition)
    {
        mode = strcmp(condition->valuestring, "sync_status") == 0 ? 0 : strcmp(condition->valuestring, "all") == 0 ? 1 : 3;
    }
    cJSON* response = nullptr;
    // cJSON_IsTrue is false for a null item, so absent flags count as false.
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
    // A text that is too long is refused whole, since JSON cut short could not be parsed.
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

int syncAgentInfoGet(kdb_t* kdb, char* args, char* output)
{
    const std::vector<std::string> list = words(args);
    // "last_id 40" moves the cursor to 40 before the read. A request without that pair goes on
    // from where the last one stopped.
    if (list.size() >= 2 && list[0] == "last_id" && !number(list[1], g_sync_cursor))
    {
        // A bad number also drops the position of a listing in progress, so the next request
        // starts from 0.
        g_sync_cursor = 0;
        return badNumber(output, list[1].c_str());
    }
    char* text = nullptr;
    const int status = kdb_global_sync_agent_info_get(kdb, &g_sync_cursor, &text);
    answer(output, "%s %s", kdb_answer_words[status], text ? text : "");
    free(text);
    // KDB_DUE means more rows remain, and the cursor is kept for the next request. Any other
    // status, errors included, ends the listing and rewinds it.
    if (status != KDB_DUE)
    {
        g_sync_cursor = 0;
    }
    return 0;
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
        // At most 32 bytes of the request are echoed.
        answer(output, "err Invalid JSON data, near '%.32s'", args);
        return -1;
    }
    const cJSON* agent = nullptr;
    cJSON_ArrayForEach(agent, arg.root)
    {
        // Rows are applied in order and the first failure ends the walk, leaving later rows
        // untried. An empty array has nothing to apply and answers ok.
        if (kdb_global_sync_agent_info_set(kdb, agent) < 0)
        {
            mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME,
                    sqlite3_errmsg(kdb->db));
            // The message is read before any other statement runs on this handle, as that would
            // replace it.
            answer(output, "err Cannot execute Global database query; %s", sqlite3_errmsg(kdb->db));
            return -1;
        }
    }
    answer(output, "ok");
    return 0;
}
} // namespace kdb_command

// The cursor outlives a request, so a test that needs a listing from the start has to rewind it.
void TEST_kdb_reset_sync_cursor(void)
{
    g_sync_cursor = 0;
}
