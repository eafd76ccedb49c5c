// Groups, memberships in priority order, each agent's group list and hash, and
// the collection of agents with their groups for the other cluster nodes.
#include <kelto_db/kdb_global.h>

#include <atomic>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>

#include <config/mconf_config.h>
#include <group_name/group_name.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_crypto/sha256_op.h>

#include "kdb_frame.h"
#include "kdb_json.h"

namespace
{
namespace members = kdb_vocabulary::members;

// A limit per agent, not for the whole database. validateGroups counts memberships already held
// against it; an override counts only the new list.
constexpr int kMaxGroups = 128;
constexpr size_t kMaxGroupName = 255;
// Atomic because it is set and read without a lock. On a worker, a group that cannot be found is
// logged at debug level, since it may still arrive from the master, and an override needs the
// agent's name.
std::atomic<bool> g_worker_node {false};

// kdb_global_set_agent_groups receives the mode as a plain int and compares it with these values,
// which count up from 0. Changing their order changes what a caller's number does.
enum
{
    MODE_OVERRIDE,
    MODE_APPEND,
    MODE_EMPTY_ONLY,
    MODE_REMOVE
};

// Runs one step and returns the first column. The caller's missing value stands for no row, a
// failed step and a NULL column. The NULL test matters for aggregates: MAX over no rows still
// yields a row, holding NULL, and reading it as an integer would give 0.
int64_t stepInt(kdb_t* kdb, sqlite3_stmt* stmt, int64_t missing)
{
    (void)kdb;
    const int result = kdb_step(stmt);
    if (result != SQLITE_ROW || sqlite3_column_type(stmt, 0) == SQLITE_NULL)
    {
        return missing;
    }
    return sqlite3_column_int64(stmt, 0);
}

// Gives the number of groups the agent is in, or -1 if it could not be read, which callers treat
// as a refusal.
int groupsNumber(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_GROUPS_NUMBER);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return -1;
    }
    return static_cast<int>(stepInt(kdb, stmt, -1));
}

// Priorities start at 0, so -1 can stand for an agent without groups. An agent with priorities 0,
// 1 and 2 gives 2, and an appended group then gets 3.
int maxPriority(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_MAX_PRIORITY);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return -1;
    }
    return static_cast<int>(stepInt(kdb, stmt, -1));
}

// 0, -1 (the insert failed: missing agent or group) or -9 (could not run).
int insertBelong(kdb_t* kdb, int group_id, int id, int priority)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_INSERT_BELONG);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, group_id) || !kdb_bind_int(kdb, stmt, 2, id)
        || !kdb_bind_int(kdb, stmt, 3, priority))
    {
        // Kept apart from -1 because assignGroups answers -1 by trying to create the agent. A
        // statement that never ran says nothing about whether the agent exists.
        return -9;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Removes all the agent's memberships at once. The stored list and hash stay old until
// recalculateAgent runs.
int deleteAgentBelongs(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_DELETE_AGENT_BELONGS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// The group's id, 0 when it does not exist, -1 on failure.
int64_t groupId(kdb_t* kdb, const char* name)
{
    cJSON* found = kdb_global_find_group(kdb, name);
    if (!found)
    {
        return -1;
    }
    const cJSON* row = cJSON_GetArrayItem(found, 0);
    if (!row)
    {
        cJSON_Delete(found);
        return 0;
    }
    const cJSON* id = cJSON_GetObjectItem(row, "id");
    // A row without a numeric id gives -2. Callers refuse all values up to 0 first, then look for
    // -2 to choose the log message.
    const int64_t value = cJSON_IsNumber(id) ? kdb_json_int64(id) : -2;
    cJSON_Delete(found);
    return value;
}

// Joins the names of the agent's groups with commas, in the order the statement returns them. That
// order goes into the hash, so the same groups in another order give another hash. Null means that
// no name was found; otherwise the caller frees the text.
char* calculateGroupCsv(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_AGENT_GROUP_NAMES);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return nullptr;
    }
    std::string list;
    int result;
    while ((result = kdb_step(stmt)) == SQLITE_ROW)
    {
        const unsigned char* name = sqlite3_column_text(stmt, 0);
        if (!name)
        {
            mdebug1("Group hash is NULL");
            continue;
        }
        const size_t length = strlen(reinterpret_cast<const char*>(name));
        // The one added is for a comma. It is counted for the first name too, which has none, so
        // the check errs on the small side.
        if (list.size() + length + 1 > KDB_MAX_RESPONSE)
        {
            mdebug1("The agent's groups exceed the socket maximum response size.");
            mdebug1("SQL statement execution failed");
            break;
        }
        if (!list.empty())
        {
            list += ',';
        }
        list += reinterpret_cast<const char*>(name);
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE)
    {
        mdebug1("SQL statement execution failed");
    }
    return list.empty() ? nullptr : strdup(list.c_str());
}

// Writes the group list and its hash together so that they cannot drift apart. A null sync_status
// picks the statement that takes none, and the id is then parameter 3 instead of 4. A null list
// and hash are bound as NULL.
int storeGroupContext(kdb_t* kdb, int id, const char* list, const char* hash, const char* sync_status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, sync_status ? KDB_STMT_SET_GROUP_CONTEXT : KDB_STMT_SET_GROUP_HASH);
    int index = 1;
    if (!stmt || !kdb_bind_text(kdb, stmt, index++, list) || !kdb_bind_text(kdb, stmt, index++, hash)
        || (sync_status && !kdb_bind_text(kdb, stmt, index++, sync_status)) || !kdb_bind_int(kdb, stmt, index, id))
    {
        return KDB_ERR;
    }
    if (kdb_exec_stmt_silent(stmt) < 0)
    {
        mdebug1(sync_status ? "Error executing setting the agent group context: %s"
                            : "Error executing setting the agent group hash: %s",
                sqlite3_errmsg(kdb->db));
        return KDB_ERR;
    }
    return KDB_OK;
}

// Rebuilds the stored list and hash from the membership rows, so it must run after each change to
// them. The sync status is written in the same statement.
int recalculateAgent(kdb_t* kdb, int id, const char* sync_status)
{
    char* list = calculateGroupCsv(kdb, id);
    // Holds 32 characters and the terminator, while a full SHA-256 in hex needs 64. The buffer's
    // size therefore shapes the stored value, and both recalculating functions must use the same
    // one to get equal hashes.
    char hash[33] = "";
    if (list)
    {
        TV_SHA256_String_sized(list, hash, sizeof(hash));
    }
    else
    {
        mwarn("The groups were empty right after the set for agent '%03d'", id);
    }
    // With no groups the hash is passed as null and not as the empty buffer, so both columns are
    // bound as NULL.
    int result = storeGroupContext(kdb, id, list, list ? hash : nullptr, sync_status);
    if (result != KDB_OK)
    {
        merror("There was an error assigning the groups context to agent '%03d'", id);
    }
    free(list);
    kdb_global_group_hash_cache(2, nullptr);
    return result;
}

// Repairs the list and hash without passing a sync status, for a recalculation that should not
// look like a new change. It writes only if the stored list differs from the memberships, so a
// repeated run over unchanged agents stores nothing.
int recalculateAgentWithoutSyncStatus(kdb_t* kdb, int id, const char* stored)
{
    char* list = calculateGroupCsv(kdb, id);
    int result = KDB_OK;
    if (list)
    {
        if (!stored || strcmp(stored, list) != 0)
        {
            char hash[33] = "";
            TV_SHA256_String_sized(list, hash, sizeof(hash));
            result = storeGroupContext(kdb, id, list, hash, nullptr);
        }
    }
    else
    {
        mdebug1("No groups in belongs table for agent '%03d'", id);
        // No memberships but a stored list: both columns are cleared. If nothing was stored
        // either, there is nothing to write.
        if (stored)
        {
            result = storeGroupContext(kdb, id, nullptr, nullptr, nullptr);
        }
    }
    if (result != KDB_OK)
    {
        merror("There was an error assigning the groups hash to agent '%03d'", id);
    }
    free(list);
    kdb_global_group_hash_cache(2, nullptr);
    return result;
}

// Checks a whole list before any of it is inserted, for the modes that add to existing groups.
// Items that are not strings are passed over here; assignGroups reports them.
int validateGroups(kdb_t* kdb, const cJSON* groups, int id)
{
    const int current = groupsNumber(kdb, id);
    if (current < 0)
    {
        return -1;
    }
    int count = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, groups)
    {
        if (!cJSON_IsString(item))
        {
            continue;
        }
        // The count goes up before the comparison. With 127 groups held, the first new one makes
        // 128 and passes, and a second makes 129 and refuses the list. A group the agent already
        // has is counted again.
        if (current + ++count > kMaxGroups)
        {
            mwarn("The groups assigned to agent %03d exceed the maximum of %d permitted.", id, kMaxGroups);
            return -1;
        }
        if (kdb_global_validate_group_name(item->valuestring) < 0)
        {
            return -1;
        }
    }
    return 0;
}

// Inserts the groups one at a time with rising priorities, starting from the given one. A failed
// item does not stop the rest, so KDB_ERR can mean that some groups were added, and the caller has
// to recalculate in either case. With a name, an agent that does not exist yet is created on the
// first failed insert; without one the group just fails.
int assignGroups(kdb_t* kdb, int id, const cJSON* groups, int priority, const char* name, const char* register_ip)
{
    int result = KDB_OK;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, groups)
    {
        if (!cJSON_IsString(item))
        {
            mdebug1("Invalid groups set information");
            result = KDB_ERR;
            continue;
        }
        const char* group = item->valuestring;
        const int64_t group_id = groupId(kdb, group);
        if (group_id <= 0)
        {
            if (group_id == -2)
            {
                mwarn("Invalid response from kdb_global_find_group.");
            }
            else if (g_worker_node.load())
            {
                mdebug1("Unable to find the id of the group '%s'. It may not have been synchronized from the master "
                        "node yet.",
                        group);
            }
            else
            {
                mwarn("Unable to find the id of the group '%s'", group);
            }
            result = KDB_ERR;
            continue;
        }
        int inserted = insertBelong(kdb, static_cast<int>(group_id), id, priority);
        if (inserted == 0)
        {
            // The priority advances only after a successful insert, so failures leave no gaps.
            // Starting from 0 with a first group that does not exist, the second group gets 0.
            ++priority;
        }
        else if (inserted == -1 && name)
        {
            // The insert can fail for reasons other than a missing agent. Anything but a clear 0
            // stops here, before a new agent is tried.
            if (kdb_global_agent_exists(kdb, id) != 0)
            {
                mdebug1("Unable to insert group '%s' for agent '%d', agent already exists, groups not synced.", group,
                        id);
                result = KDB_ERR;
            }
            else if (kdb_global_insert_agent(kdb, id, name, register_ip ? nullptr : "0.0.0.0",
                                             register_ip ? register_ip : "0.0.0.0", nullptr, nullptr, nullptr,
                                             kdb_now())
                     < 0)
            {
                mdebug1("Unable to create agent '%d' in never_connected state", id);
                result = KDB_ERR;
            }
            else if (insertBelong(kdb, static_cast<int>(group_id), id, priority) < 0)
            {
                // The retry uses the same group and priority, now that the agent's row exists.
                mdebug1("Unable to insert group '%s' for agent '%d', retry failed after creating agent in "
                        "never_connected state.",
                        group, id);
                result = KDB_ERR;
            }
            else
            {
                ++priority;
            }
        }
        else if (inserted == -1)
        {
            mdebug1("Unable to insert group '%s' for agent '%d', agent not found.", group, id);
            result = KDB_ERR;
        }
        else
        {
            mdebug1("Unable to insert group '%s' for agent '%d', undefined error.", group, id);
            result = KDB_ERR;
        }
    }
    return result;
}

// Keeps an agent from being left without a group. It changes the memberships only, so the caller
// must recalculate the list and hash afterwards.
int setDefaultIfEmpty(kdb_t* kdb, int id)
{
    if (maxPriority(kdb, id) != -1)
    {
        return KDB_OK;
    }
    cJSON* groups = cJSON_CreateArray();
    cJSON_AddItemToArray(groups, cJSON_CreateString("default"));
    // No name is passed, so a missing agent is an error here and is not created. The "default"
    // group must exist as well.
    const int result = assignGroups(kdb, id, groups, 0, nullptr, nullptr);
    cJSON_Delete(groups);
    if (result != KDB_OK)
    {
        merror("There was an error assigning the agent '%03d' to default group", id);
        return KDB_ERR;
    }
    mdebug1("Agent '%03d' reassigned to 'default' group", id);
    return KDB_OK;
}

// Takes the agent out of each listed group and goes on after a failure. An agent whose only group
// is "default" gets it back at priority 0 when it is removed, so that call leaves the memberships
// as they were.
int unassignGroups(kdb_t* kdb, int id, const cJSON* groups)
{
    int result = KDB_OK;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, groups)
    {
        if (!cJSON_IsString(item))
        {
            mdebug1("Invalid groups remove information");
            result = KDB_ERR;
            continue;
        }
        const int64_t group_id = groupId(kdb, item->valuestring);
        if (group_id <= 0)
        {
            if (group_id == -2)
            {
                mwarn("Invalid response from kdb_global_find_group.");
            }
            else
            {
                mwarn("Unable to find the id of the group '%s'", item->valuestring);
            }
            result = KDB_ERR;
            continue;
        }
        sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_DELETE_BELONG);
        if (!stmt || !kdb_bind_int(kdb, stmt, 1, group_id) || !kdb_bind_int(kdb, stmt, 2, id)
            || kdb_exec_stmt_silent(stmt) < 0)
        {
            mdebug1("Unable to delete group '%s' for agent '%d'", item->valuestring, id);
            result = KDB_ERR;
            continue;
        }
        // Checked after each removal and not once at the end, so the agent has a group again
        // before the next item is handled. If "default" was added this way and is also later in
        // the list, it is removed and added once more.
        if (setDefaultIfEmpty(kdb, id) != KDB_OK)
        {
            result = KDB_ERR;
        }
    }
    return result;
}

// Used for opening, rolling back and releasing alike. The statement text decides which, and true
// means that it ran.
bool savepoint(kdb_t* kdb, const char* sql)
{
    return kdb_execute_non_select_query(kdb, sql) == 0;
}
} // namespace

void kdb_set_worker_node(bool worker)
{
    g_worker_node.store(worker);
}

// The one check for group names, shared by registration, group creation and assignment. The name
// must not be null, and its length is counted in bytes, so characters outside ASCII use up more of
// the limit.
int kdb_global_validate_group_name(const char* name)
{
    if (strlen(name) > kMaxGroupName)
    {
        mwarn("Invalid group name. The group '%s' exceeds the maximum length of %d characters permitted", name,
              static_cast<int>(kMaxGroupName));
        return -1;
    }
    // The two directory names are refused before the character rule is applied, which also gives
    // them a log message of their own.
    if (strcmp(name, ".") == 0)
    {
        mwarn("Invalid group name. '.' represents the current directory in unix systems");
        return -1;
    }
    if (strcmp(name, "..") == 0)
    {
        mwarn("Invalid group name. '..' represents the parent directory in unix systems");
        return -1;
    }
    if (!w_group_name_follows_rule(name))
    {
        mwarn("Invalid group name. '%s' contains invalid characters", name);
        return -1;
    }
    return 0;
}

// The status of the listing is dropped, so the caller can tell only a result from null.
cJSON* kdb_global_select_agent_group(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_AGENT_GROUP);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return nullptr;
    }
    int status = KDB_UNK;
    return kdb_bounded_listing(kdb, stmt, &status, false);
}

// An empty array means that the group does not exist, and null that the query failed. groupId
// depends on this difference.
cJSON* kdb_global_find_group(kdb_t* kdb, const char* name)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_FIND_GROUP);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, name))
    {
        return nullptr;
    }
    return kdb_exec_stmt(stmt);
}

int kdb_global_insert_agent_group(kdb_t* kdb, const char* name)
{
    if (kdb_global_validate_group_name(name) < 0)
    {
        mdebug1("Cannot insert '%s'", name);
        return -1;
    }
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_INSERT_GROUP);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, name))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

cJSON* kdb_global_select_groups(kdb_t* kdb)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_GROUPS);
    if (!stmt)
    {
        return nullptr;
    }
    int status = 0;
    cJSON* rows = kdb_exec_stmt_sized(stmt, KDB_MAX_RESPONSE, &status, false);
    if (!rows)
    {
        mdebug1("Failed to get groups: %s.", sqlite3_errmsg(kdb->db));
        return nullptr;
    }
    // SQLITE_ROW means the size limit was reached with rows still unread. The shortened list is
    // returned with a warning, and there is no cursor to continue from.
    if (status == SQLITE_ROW)
    {
        mwarn("The groups exceed the socket maximum response size.");
    }
    return rows;
}

cJSON* kdb_global_get_group_agents(kdb_t* kdb, int* status, const char* name, int last_id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_GROUP_MEMBERS_AFTER);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, name) || !kdb_bind_int(kdb, stmt, 2, last_id))
    {
        *status = KDB_ERR;
        return nullptr;
    }
    // Asks for single-column rows, unlike the agent listings, so the array holds bare values
    // instead of objects.
    return kdb_bounded_listing(kdb, stmt, status, true);
}

// Deletes a group, moves agents left without one to "default" and recalculates every former
// member. It works inside a savepoint, so a failure undoes this deletion and leaves earlier work
// in the same transaction alone.
int kdb_global_delete_group(kdb_t* kdb, const char* name)
{
    if (!kdb->transaction && kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        return -1;
    }
    // The members are read before the deletion, because afterwards the group's name no longer
    // leads to them.
    sqlite3_stmt* members_stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_GROUP_MEMBERS);
    cJSON* members = nullptr;
    if (members_stmt && kdb_bind_text(kdb, members_stmt, 1, name))
    {
        members = kdb_exec_stmt(members_stmt);
    }
    // All or nothing: a member that cannot be recomputed undoes the deletion.
    if (!savepoint(kdb, "SAVEPOINT delete_group;"))
    {
        cJSON_Delete(members);
        return -1;
    }
    auto rollback = [&]() {
        // ROLLBACK TO undoes the changes but leaves the savepoint open in SQLite. The RELEASE is
        // what removes it, and without it the savepoint would stay nested in the transaction.
        savepoint(kdb, "ROLLBACK TO delete_group;");
        savepoint(kdb, "RELEASE delete_group;");
        cJSON_Delete(members);
        return -1;
    };
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_DELETE_GROUP);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, name))
    {
        return rollback();
    }
    if (kdb_step(stmt) != SQLITE_DONE)
    {
        mdebug1("SQLite: %s", sqlite3_errmsg(kdb->db));
        return rollback();
    }
    int is_worker = 0;
    // Only a node whose type was read and that is not a worker asks for the change to be
    // synchronised. In the other cases the agents are marked synced, so nothing is sent from here.
    const char* sync_status = cluster_check_node_type(&is_worker) == 0 && !is_worker
        ? kdb_vocabulary::sync_status::kSyncReq
        : kdb_vocabulary::sync_status::kSynced;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, members)
    {
        const cJSON* id = cJSON_GetObjectItem(member, "id_agent");
        if (!cJSON_IsNumber(id))
        {
            continue;
        }
        // The order matters: the default group has to be in place before the list is rebuilt, or
        // an empty list would be stored. If "default" itself is deleted and an agent is left with
        // nothing, the lookup fails here and the deletion is undone.
        if (setDefaultIfEmpty(kdb, id->valueint) != KDB_OK || recalculateAgent(kdb, id->valueint, sync_status) != KDB_OK)
        {
            merror("Couldn't recalculate hash group for agent: '%03d'", id->valueint);
            return rollback();
        }
    }
    // Merges the savepoint into the surrounding transaction. The deletion becomes permanent only
    // when that transaction commits.
    savepoint(kdb, "RELEASE delete_group;");
    cJSON_Delete(members);
    kdb_global_group_hash_cache(2, nullptr);
    return 0;
}

// Compares each agent's stored list with its memberships and repairs those that differ. It stops
// at the first agent that cannot be stored; repairs made before that are not undone here.
int kdb_global_recalculate_all_agent_groups_hash(kdb_t* kdb)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_ALL_AGENTS_GROUPS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, 0))
    {
        return -1;
    }
    // The rows are read first: recomputing steps other statements of the same handle.
    cJSON* rows = kdb_exec_stmt(stmt);
    if (!rows)
    {
        mdebug1("SQL statement execution failed");
        return 0;
    }
    const cJSON* row = nullptr;
    cJSON_ArrayForEach(row, rows)
    {
        const cJSON* id = cJSON_GetObjectItem(row, "id");
        const cJSON* group = cJSON_GetObjectItem(row, "group");
        if (!cJSON_IsNumber(id))
        {
            continue;
        }
        // A missing or NULL group is passed as null, which the callee takes as "nothing stored"
        // and so writes a list if memberships exist.
        if (recalculateAgentWithoutSyncStatus(kdb, id->valueint, cJSON_IsString(group) ? group->valuestring : nullptr)
            != KDB_OK)
        {
            merror("Couldn't recalculate hash group for agent: '%03d'", id->valueint);
            cJSON_Delete(rows);
            return -1;
        }
    }
    cJSON_Delete(rows);
    return 0;
}

// Applies one mode to a list of agents, each with its groups. Elements are handled separately: a
// refused one is skipped, the rest go on, and the result is KDB_ERR if anything failed. Once an
// element's memberships may have changed, its list and hash are rebuilt, even after a partial
// failure.
int kdb_global_set_agent_groups(kdb_t* kdb, int mode, const char* sync_status, const cJSON* data)
{
    int result = KDB_OK;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, data)
    {
        const cJSON* id_item = cJSON_GetObjectItem(element, members::kId);
        const cJSON* groups = cJSON_GetObjectItem(element, members::kGroups);
        if (!cJSON_IsNumber(id_item) || !cJSON_IsArray(groups))
        {
            mdebug1("Invalid groups set information");
            result = KDB_ERR;
            continue;
        }
        const int id = id_item->valueint;
        int assigned = KDB_OK;
        if (mode == MODE_REMOVE)
        {
            if (unassignGroups(kdb, id, groups) != KDB_OK)
            {
                merror("There was an error un-assigning the groups to agent '%03d'", id);
                result = KDB_ERR;
            }
        }
        else if (mode == MODE_OVERRIDE)
        {
            const cJSON* name_item = cJSON_GetObjectItem(element, members::kName);
            const cJSON* ip_item = cJSON_GetObjectItem(element, members::kRegisterIp);
            // An empty register_ip counts as missing, while an empty name is still a name and
            // permits the creation of the agent.
            const char* name = cJSON_IsString(name_item) ? name_item->valuestring : nullptr;
            const char* register_ip =
                cJSON_IsString(ip_item) && ip_item->valuestring[0] ? ip_item->valuestring : nullptr;
            // Refusals come before the old memberships go, so a refused element changes nothing.
            if (!name && g_worker_node.load())
            {
                merror("Agent name is required when overriding groups for agent '%03d'", id);
                result = KDB_ERR;
                continue;
            }
            if (!name)
            {
                mdebug1("Agent name is not provided for agent '%03d', the agent not will not be created if it does "
                        "not exist",
                        id);
            }
            // The number itself is not used, since the override replaces these groups. It only
            // shows that the memberships can be read, and -1 refuses the element.
            const int current = groupsNumber(kdb, id);
            int count = 0;
            bool valid = current >= 0;
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, groups)
            {
                if (!valid || !cJSON_IsString(item))
                {
                    continue;
                }
                // Only the new list counts against the limit. An agent with 100 groups can be
                // given 128 others here, while appending 29 would be refused.
                if (++count > kMaxGroups)
                {
                    mwarn("The groups assigned to agent %03d exceed the maximum of %d permitted.", id, kMaxGroups);
                    valid = false;
                }
                else if (kdb_global_validate_group_name(item->valuestring) < 0)
                {
                    valid = false;
                }
            }
            if (!valid)
            {
                result = KDB_ERR;
                continue;
            }
            if (deleteAgentBelongs(kdb, id) < 0)
            {
                merror("There was an error cleaning the previous agent groups");
                result = KDB_ERR;
            }
            // Priorities start again from 0 because the old memberships have been cleared. The
            // name and address are passed so that a missing agent can be created.
            assigned = assignGroups(kdb, id, groups, 0, name, register_ip);
        }
        else
        {
            const int highest = maxPriority(kdb, id);
            // Skips the recalculation too: the memberships are unchanged, and the agent's sync
            // status stays as it was.
            if (highest >= 0 && mode == MODE_EMPTY_ONLY)
            {
                mdebug1("Agent group set in empty_only mode ignored because the agent already contains groups");
                continue;
            }
            if (validateGroups(kdb, groups, id) < 0)
            {
                result = KDB_ERR;
                continue;
            }
            // New groups go behind the existing ones. With priorities 0 to 2 held they start at 3,
            // and with none at 0. No name is passed, so these modes do not create agents.
            assigned = assignGroups(kdb, id, groups, highest >= 0 ? highest + 1 : 0, nullptr, nullptr);
        }
        if (assigned != KDB_OK)
        {
            if (g_worker_node.load())
            {
                mdebug1("There was an error assigning the groups to agent '%03d'. The agent-groups synchronization "
                        "will retry it.",
                        id);
            }
            else
            {
                merror("There was an error assigning the groups to agent '%03d'", id);
            }
            result = KDB_ERR;
        }
        // Runs after failures as well, because some groups may have been added or removed and the
        // stored list must match what is there now.
        if (recalculateAgent(kdb, id, sync_status) != KDB_OK)
        {
            merror("Couldn't recalculate hash group for agent: '%03d'", id);
            result = KDB_ERR;
        }
    }
    return result;
}

// Puts the global group hash into the answer's first object, next to "data". KDB_DUE means that it
// no longer fits; the rows already collected stay in the response.
static int addGlobalHash(kdb_t* kdb, cJSON* response, size_t size)
{
    cJSON* object = cJSON_GetArrayItem(response, 0);
    if (!cJSON_IsObject(object))
    {
        mdebug1("Invalid JSON object.");
        return KDB_ERR;
    }
    // The member takes 49 characters: 7 for "hash" in quotes with its colon, and 42 for 40
    // characters in quotes.
    if (size + 49 > KDB_MAX_RESPONSE - 1)
    {
        return KDB_DUE;
    }
    char hash[41] = "";
    if (kdb_get_global_group_hash(kdb, hash) < 0)
    {
        merror("Cannot obtain the global group hash");
        return KDB_ERR;
    }
    // An empty buffer means there is no hash to report. The member is still added, as null, so a
    // reader always finds it after KDB_OK.
    if (hash[0])
    {
        cJSON_AddStringToObject(object, "hash", hash);
    }
    else
    {
        cJSON_AddNullToObject(object, "hash");
    }
    return KDB_OK;
}

// Builds an array holding one object whose "data" lists agents with their groups, adding rows
// until none are left or the answer is full. On KDB_DUE the caller continues after the last id in
// "data", because last_id is only a copy here. A refused condition returns before the response is
// set; on every later path the caller owns it, errors included.
int kdb_global_sync_agent_groups_get(kdb_t* kdb, int condition, int last_id, bool set_synced, bool get_hash,
                                     int64_t registration_delta, cJSON** response)
{
    if (condition == 3)
    {
        mdebug1("Invalid groups sync condition");
        return KDB_ERR;
    }
    *response = cJSON_CreateArray();
    cJSON* object = cJSON_CreateObject();
    cJSON* data = cJSON_AddArrayToObject(object, "data");
    cJSON_AddItemToArray(*response, object);
    // The length of the empty answer, [{"data":[]}], which is 13 characters.
    size_t size = 13;
    // This condition asks for no agents, so only the hash is added if wanted, and no transaction
    // is opened.
    if (condition == 2)
    {
        return get_hash ? addGlobalHash(kdb, *response, size) : KDB_OK;
    }
    if (!kdb->transaction && kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        return KDB_ERR;
    }
    // Worked out once before the loop, so all rows are held to the same limit. At time 1000 with a
    // delta of 10 it is 990.
    const int64_t limit = kdb_now() - registration_delta;
    const int index = condition == 0 ? KDB_STMT_GROUP_SYNC_REQ_GET : KDB_STMT_GROUP_SYNC_ALL_GET;
    for (;;)
    {
        sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, index);
        if (!stmt)
        {
            return KDB_ERR;
        }
        if (!kdb_bind_int(kdb, stmt, 1, last_id) || !kdb_bind_int(kdb, stmt, 2, limit))
        {
            return KDB_ERR;
        }
        cJSON* rows = kdb_exec_stmt(stmt);
        // Detaching gives this function the row, so the rest of the result can be deleted at once.
        // From here the row must be deleted or handed to data.
        cJSON* row = rows ? cJSON_DetachItemFromArray(rows, 0) : nullptr;
        cJSON_Delete(rows);
        if (!row)
        {
            return get_hash ? addGlobalHash(kdb, *response, size) : KDB_OK;
        }
        const cJSON* id = cJSON_GetObjectItem(row, "id");
        if (!cJSON_IsNumber(id))
        {
            cJSON_Delete(row);
            // Moves past a row without a numeric id. With last_id unchanged the query would return
            // the same row again.
            ++last_id;
            continue;
        }
        last_id = id->valueint;
        sqlite3_stmt* names = kdb_init_stmt_in_cache(kdb, KDB_STMT_SELECT_AGENT_GROUP_NAMES);
        int status = 0;
        cJSON* groups = names && kdb_bind_int(kdb, names, 1, last_id)
                            ? kdb_exec_stmt_sized(names, KDB_MAX_RESPONSE, &status, true)
                            : nullptr;
        // An agent whose groups could not be read, or that has none, gets an empty array, so the
        // member is always present.
        cJSON_AddItemToObject(row, "groups", groups ? groups : cJSON_CreateArray());
        // The row is printed only to learn its length and the text is thrown away, which keeps the
        // size exact without printing the whole answer each time.
        char* printed = cJSON_PrintUnformatted(row);
        const size_t length = strlen(printed);
        free(printed);
        if (size + length + 1 > KDB_MAX_RESPONSE - 1)
        {
            cJSON_Delete(row);
            return KDB_DUE;
        }
        cJSON_AddItemToArray(data, row);
        size += length + 1;
        // Marked only after the row has been added, so an agent that did not fit stays pending for
        // the next call.
        if (set_synced)
        {
            sqlite3_stmt* sync = kdb_init_stmt_in_cache(kdb, KDB_STMT_SET_GROUP_SYNC_STATUS);
            if (!sync || !kdb_bind_text(kdb, sync, 1, kdb_vocabulary::sync_status::kSynced)
                || !kdb_bind_int(kdb, sync, 2, last_id) || kdb_exec_stmt_silent(sync) < 0)
            {
                merror("Cannot set group_sync_status for agent %d", last_id);
                return KDB_ERR;
            }
        }
    }
}

cJSON* kdb_global_get_distinct_agent_groups(kdb_t* kdb, const char* group_hash, int* status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_DISTINCT_GROUPS);
    // A null hash would be bound as SQL NULL, and comparing with NULL matches nothing, so an empty
    // text is bound in its place.
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, group_hash ? group_hash : ""))
    {
        *status = KDB_ERR;
        return nullptr;
    }
    return kdb_bounded_listing(kdb, stmt, status, false);
}
