// The kdb.sock commands on groups and agents' memberships, for the dispatcher's table.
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
int selectAgentGroup(kdb_t* kdb, char* args, char* output)
{
    // The id has to parse before the database is asked, so a malformed one is answered by
    // badNumber and no query runs.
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

// Looks the group up before inserting it, so that a repeated request gets the same "ok" as the
// first one. The repeat changes no row and therefore leaves the cached group hash alone.
int insertAgentGroup(kdb_t* kdb, char* args, char* output)
{
    // Sent again after a lost answer, by a client that cannot tell whether it ran.
    cJSON* found = kdb_global_find_group(kdb, args);
    // cJSON gives a null array the size 0, so a lookup that returned nothing falls through to the
    // insert, whose own result then decides the answer.
    const bool held = cJSON_GetArraySize(found) > 0;
    cJSON_Delete(found);
    if (held)
    {
        mdebug2("Global DB group '%s' is already there.", args);
        answer(output, "ok");
        return 0;
    }
    if (kdb_global_insert_agent_group(kdb, args) < 0)
    {
        return fixedFailure(output, "Error inserting group in global.db.");
    }
    // Mode 2 empties the cached global hash and moves the membership generation. It runs before
    // the "ok", so a client that reads the hash after its answer does not get the one from before
    // the insert.
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

// Expects three words: "web last_id 25" gives the group "web" and last = 25. They are checked from
// left to right, so the answer names the first one that is absent, and no element is read before
// the size of the list allows it.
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
    // A deleted group changes the global hash just as an inserted one does, so the cache is
    // emptied here too, after the delete succeeded.
    kdb_global_group_hash_cache(2, nullptr);
    answer(output, "ok");
    return 0;
}

int selectGroups(kdb_t* kdb, char*, char* output)
{
    return rows(output, kdb_global_select_groups(kdb), "Error getting groups from global.db.");
}

// Takes a JSON object with a mode, an array of data and an optional sync status. Both required
// fields are checked before anything is written.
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
    // The position in this table is the number handed to kdb_global_set_agent_groups: "append"
    // becomes 1, "remove" becomes 3. Reordering the names changes what a request does, and the
    // loop bound below has to follow the length of the table.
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
    // A request without a sync status is stored as kSynced.
    const char* sync = str(arg.root, members::kSyncStatus);
    const int status =
        kdb_global_set_agent_groups(kdb, mode_index, sync ? sync : kdb_vocabulary::sync_status::kSynced, data);
    // Cleared before the status is looked at, so a failed call drops the cached hash as well. That
    // costs no more than a recalculation.
    kdb_global_group_hash_cache(2, nullptr);
    if (status == KDB_OK)
    {
        answer(output, "ok");
        return 0;
    }
    answer(output, "%s An error occurred during the set of the groups", kdb_answer_words[KDB_ERR]);
    return -1;
}

int getDistinctGroups(kdb_t* kdb, char* args, char* output)
{
    int status = KDB_UNK;
    // Null arguments are passed on as an empty string, so the query function receives a valid
    // pointer either way.
    cJSON* result = kdb_global_get_distinct_agent_groups(kdb, args ? args : "", &status);
    return rows(output, result, "Error getting agent groups from global.db.", status);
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
} // namespace kdb_command
