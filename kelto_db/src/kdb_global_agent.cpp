// Agent rows of the global database: registration, state updates, listings,
// the disconnection sweep and synchronisation between nodes.
#include <kelto_db/kdb_global.h>

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>

#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>

#include "kdb_frame.h"
#include "kdb_json.h"

// A word is found only by its position here, so moving one changes the answer behind every number
// used as an index. The size is fixed at five: a sixth word would not compile, and a shorter list
// would end in null pointers.
const char* const kdb_answer_words[5] = {"ok", "due", "err", "ign", "unk"};


// Checks the group list before it touches the database, so one bad name refuses the whole agent. A
// null or empty group skips the check. Null texts are stored as SQL NULL, which is how
// assignGroups creates an agent with no keys yet. The result is 0, or -1 for a refused name, a
// failed bind or a failed insert.
int kdb_global_insert_agent(kdb_t* kdb, int id, const char* name, const char* ip, const char* register_ip,
                            const char* internal_key, const char* reenroll_secret, const char* group,
                            int64_t date_add)
{
    if (group && *group)
    {
        std::string list(group);
        size_t start = 0;
        for (;;)
        {
            // With "web,db" the first pass finds the comma at 3 and checks "web", then start
            // becomes 4 and the rest, "db", is checked with no comma left. Two commas in a row
            // give an empty part, which goes through the same name check.
            const size_t comma = list.find(',', start);
            const std::string name_part = list.substr(start, comma == std::string::npos ? comma : comma - start);
            if (kdb_global_validate_group_name(name_part.c_str()) < 0)
            {
                merror("Invalid group name '%s' in multigroup '%s' for agent %d", name_part.c_str(), group, id);
                return -1;
            }
            if (comma == std::string::npos)
            {
                break;
            }
            start = comma + 1;
        }
    }
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_INSERT_AGENT);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id) || !kdb_bind_text(kdb, stmt, 2, name) || !kdb_bind_text(kdb, stmt, 3, ip)
        || !kdb_bind_text(kdb, stmt, 4, register_ip) || !kdb_bind_text(kdb, stmt, 5, internal_key)
        || !kdb_bind_text(kdb, stmt, 6, reenroll_secret) || !kdb_bind_int(kdb, stmt, 7, date_add)
        || !kdb_bind_text(kdb, stmt, 8, group))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Tells whether the stored row already has exactly these values. Failures to prepare, bind or step
// also give false, so false does not prove that the row differs.
bool kdb_global_agent_holds(kdb_t* kdb, int id, const char* name, const char* ip, const char* register_ip,
                            const char* internal_key, const char* reenroll_secret)
{
    // IS matches a NULL column against a null argument, where = would not. The name is compared
    // with =, so a null name matches no row.
    static const char sql[] = "SELECT 1 FROM agent WHERE id = ? AND name = ? AND ip IS ? AND register_ip IS ? AND "
                              "internal_key IS ? AND reenroll_secret IS ?;";
    sqlite3_stmt* stmt = nullptr;
    if (kdb_prepare(kdb->db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    {
        mdebug1("sqlite3_prepare_v2(): %s", sqlite3_errmsg(kdb->db));
        return false;
    }
    const bool held = kdb_bind_int(kdb, stmt, 1, id) && kdb_bind_text(kdb, stmt, 2, name)
                      && kdb_bind_text(kdb, stmt, 3, ip) && kdb_bind_text(kdb, stmt, 4, register_ip)
                      && kdb_bind_text(kdb, stmt, 5, internal_key) && kdb_bind_text(kdb, stmt, 6, reenroll_secret)
                      && kdb_step(stmt) == SQLITE_ROW;
    // This statement is prepared here and not taken from the cache, so it has to be finalized on
    // each path after the prepare. The chain above stops at its first failure and still arrives
    // here.
    sqlite3_finalize(stmt);
    return held;
}

// The choice of statement and the number of parameters both follow agent_ip. With an address the
// id is parameter 12; without one it is 11. A null address picks the statement that takes no
// address, so nothing is bound for it.
int kdb_global_update_agent_version(kdb_t* kdb, int id, const char* os_name, const char* os_version,
                                    const char* os_major, const char* os_minor, const char* os_type,
                                    const char* os_platform, const char* os_arch, const char* version,
                                    const char* agent_ip, const char* connection_status, const char* sync_status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, agent_ip ? KDB_STMT_UPDATE_AGENT_DATA_IP : KDB_STMT_UPDATE_AGENT_DATA);
    if (!stmt)
    {
        return -1;
    }
    const char* texts[] = {os_name, os_version, os_major, os_minor, os_type, os_platform, os_arch};
    // One running index serves both statements: the seven system texts take 1 to 7 and the version
    // 8. An address, if given, takes 9 and moves the two statuses and the id up by one.
    int index = 1;
    for (const char* text : texts)
    {
        if (!kdb_bind_text(kdb, stmt, index++, text))
        {
            return -1;
        }
    }
    // An empty version is bound as NULL, the same as a missing one.
    if (!kdb_bind_text(kdb, stmt, index++, version && *version ? version : nullptr))
    {
        return -1;
    }
    if (agent_ip && !kdb_bind_text(kdb, stmt, index++, agent_ip))
    {
        return -1;
    }
    if (!kdb_bind_text(kdb, stmt, index++, connection_status) || !kdb_bind_text(kdb, stmt, index++, sync_status)
        || !kdb_bind_int(kdb, stmt, index, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Both statuses are bound as given. A caller that must not lower a pending sync request has to
// pass sync_status through kdb_global_validate_sync_status first.
int kdb_global_update_agent_keepalive(kdb_t* kdb, int id, const char* connection_status, const char* sync_status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_UPDATE_KEEPALIVE);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, connection_status) || !kdb_bind_text(kdb, stmt, 2, sync_status)
        || !kdb_bind_int(kdb, stmt, 3, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Binds all four values on each call, so a null argument is bound as NULL and does not mean "leave
// as it is".
int kdb_global_set_agent_credentials(kdb_t* kdb, int id, const char* name, const char* register_ip,
                                     const char* internal_key, const char* reenroll_secret)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SET_CREDENTIALS);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, name) || !kdb_bind_text(kdb, stmt, 2, register_ip)
        || !kdb_bind_text(kdb, stmt, 3, internal_key) || !kdb_bind_text(kdb, stmt, 4, reenroll_secret)
        || !kdb_bind_int(kdb, stmt, 5, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// The disconnection time is derived from the status and not passed in, so the two are written
// together by one statement.
int kdb_global_update_agent_connection_status(kdb_t* kdb, int id, const char* connection_status,
                                              const char* sync_status, int status_code)
{
    // Only the disconnected status gets the current time. Another status, or a null one, gets 0,
    // which replaces the time of an earlier disconnection.
    const int64_t disconnection_time =
        connection_status && strcmp(connection_status, kdb_vocabulary::connection_status::kDisconnected) == 0
            ? kdb_now()
            : 0;
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_UPDATE_CONNECTION_STATUS);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, connection_status) || !kdb_bind_text(kdb, stmt, 2, sync_status)
        || !kdb_bind_int(kdb, stmt, 3, disconnection_time) || !kdb_bind_int(kdb, stmt, 4, status_code)
        || !kdb_bind_int(kdb, stmt, 5, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// A null connection_status selects the statement without that parameter. The id is then parameter
// 4 instead of 5.
int kdb_global_update_agent_status_code(kdb_t* kdb, int id, int status_code, const char* version,
                                        const char* connection_status, const char* sync_status)
{
    sqlite3_stmt* stmt =
        kdb_init_stmt_in_cache(kdb, connection_status ? KDB_STMT_UPDATE_STATUS_CODE_CONNECTION : KDB_STMT_UPDATE_STATUS_CODE);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, status_code) || !kdb_bind_text(kdb, stmt, 2, version)
        || !kdb_bind_text(kdb, stmt, 3, sync_status))
    {
        return -1;
    }
    // The first three parameters are shared by both statements. The index moves past 4 only if a
    // connection status was bound there.
    int index = 4;
    if (connection_status && !kdb_bind_text(kdb, stmt, index++, connection_status))
    {
        return -1;
    }
    if (!kdb_bind_int(kdb, stmt, index, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

int kdb_global_delete_agent(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_DELETE_AGENT);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Returns a copy that the caller frees. Null covers a failed query, an agent with no row and a
// NULL column alike.
char* kdb_global_get_sync_status(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_GET_SYNC_STATUS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return nullptr;
    }
    if (kdb_step(stmt) != SQLITE_ROW)
    {
        return nullptr;
    }
    // SQLite owns this text and may drop it at the next step, reset or finalize of the statement,
    // and the statement stays in the cache for reuse. Hence the copy.
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    return text ? strdup(reinterpret_cast<const char*>(text)) : nullptr;
}

// Decides between the stored sync status and the requested one so that a small request cannot hide
// a larger one still pending. Nothing is written here: the caller gets a text to free and stores
// it itself. The requested status must not be null, because it is compared and copied.
char* kdb_global_validate_sync_status(kdb_t* kdb, int id, const char* requested)
{
    char* stored = kdb_global_get_sync_status(kdb, id);
    const char* chosen = requested;
    if (!stored)
    {
        // An agent may speak before enrollment's record of it has reached the database.
        mdebug1("No sync_status stored for agent '%d' yet; '%s' is kept.", id, requested);
    }
    else if (strcmp(stored, kdb_vocabulary::sync_status::kSynced) == 0
             || strcmp(stored, kdb_vocabulary::sync_status::kSyncReqKeepalive) == 0)
    {
        chosen = requested;
    }
    else if (strcmp(stored, kdb_vocabulary::sync_status::kSyncReqStatus) == 0)
    {
        // A stored status request outranks a keepalive request. If the stored value is
        // kSyncReqStatus and kSyncReqKeepalive is asked for, the stored one stays; kSyncReq or
        // kSynced would replace it.
        chosen = strcmp(requested, kdb_vocabulary::sync_status::kSyncReqKeepalive) == 0 ? stored : requested;
    }
    else if (strcmp(stored, kdb_vocabulary::sync_status::kSyncReq) == 0)
    {
        // A full request outranks both smaller ones. It gives way to kSynced, which is how a
        // finished synchronisation clears it.
        chosen = strcmp(requested, kdb_vocabulary::sync_status::kSyncReqKeepalive) == 0
                || strcmp(requested, kdb_vocabulary::sync_status::kSyncReqStatus) == 0
            ? stored
            : requested;
    }
    else
    {
        // A stored value outside the four known ones is kept, whatever is requested.
        chosen = stored;
    }
    // The copy is made before stored is freed, since chosen may point into it. Running out of
    // memory ends the process, so callers never receive null.
    char* result = strdup(chosen);
    free(stored);
    if (!result)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return result;
}

// Writes the status without comparing it with the stored one. The synchronisation below depends on
// this to move a pending agent to kSynced.
int kdb_global_set_sync_status(kdb_t* kdb, int id, const char* sync_status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SET_SYNC_STATUS);
    if (!stmt || !kdb_bind_text(kdb, stmt, 1, sync_status) || !kdb_bind_int(kdb, stmt, 2, id))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

// Collects pending agents into a JSON array text, one row per query, and marks each one synced as
// it is added. KDB_DUE means the answer is full and the caller should ask again with the updated
// cursor. On KDB_ERR the output holds a message instead of JSON. The caller frees the output in
// both cases.
int kdb_global_sync_agent_info_get(kdb_t* kdb, int* cursor, char** output)
{
    std::string text = "[";
    // Counts the two brackets from the start, although the closing one is added last, so the limit
    // check below already has room for it.
    size_t size = 2;
    auto fail = [&](std::string message) {
        *output = strdup(message.c_str());
        return static_cast<int>(KDB_ERR);
    };
    // The rows read and the statuses written belong to one transaction. It is opened only if none
    // is running, and it is not committed here.
    if (!kdb->transaction && kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        return fail("Cannot begin transaction");
    }
    const int start = *cursor;
    const int statements[] = {KDB_STMT_SYNC_REQ_GET, KDB_STMT_SYNC_REQ_STATUS_GET, KDB_STMT_SYNC_REQ_KEEPALIVE_GET};
    int status = KDB_OK;
    // The three kinds of pending request are read in this order, and each pass starts again from
    // the caller's cursor.
    for (const int index : statements)
    {
        *cursor = start;
        for (;;)
        {
            if (kdb_stmt_cache(kdb, index) < 0)
            {
                mdebug1("Cannot cache statement");
                return fail("Cannot cache statement");
            }
            sqlite3_stmt* stmt = kdb->stmt[index];
            if (sqlite3_bind_int64(stmt, 1, *cursor) != SQLITE_OK)
            {
                merror("DB(%s) sqlite3_bind_int(): %s", kdb->id, sqlite3_errmsg(kdb->db));
                return fail("Cannot bind sql statement");
            }
            cJSON* rows = kdb_exec_stmt(stmt);
            cJSON* row = rows ? cJSON_GetArrayItem(rows, 0) : nullptr;
            if (!row)
            {
                cJSON_Delete(rows);
                break;
            }
            const cJSON* id = cJSON_GetObjectItem(row, "id");
            if (!cJSON_IsNumber(id))
            {
                cJSON_Delete(rows);
                // The query starts from the cursor, so a row without a usable id must still move
                // it, or the same row would come back forever.
                ++*cursor;
                continue;
            }
            char* printed = cJSON_PrintUnformatted(row);
            const size_t length = strlen(printed);
            // The id is copied out because the pointer leads into rows, which the next statement
            // deletes.
            const int agent = id->valueint;
            cJSON_Delete(rows);
            // The extra one is the comma after the row. If the maximum were 100, a text of size 90
            // could still take a row of 8 characters, giving 99, but not one of 9.
            if (size + length + 1 > KDB_MAX_RESPONSE - 1)
            {
                free(printed);
                // A size of 2 means only the brackets are counted, so this row failed with the
                // whole answer free.
                if (size == 2)
                {
                    // Alone it can never be sent: skip it and leave it pending.
                    mwarn("Agent %d cannot be synchronised: its row does not fit in an answer.", agent);
                    *cursor = agent;
                    continue;
                }
                // The cursor still names the last agent taken, so the refused row is not skipped
                // by the next call.
                status = KDB_DUE;
                break;
            }
            text += printed;
            text += ',';
            free(printed);
            size += length + 1;
            *cursor = agent;
            if (kdb_global_set_sync_status(kdb, agent, kdb_vocabulary::sync_status::kSynced) < 0)
            {
                merror("Cannot set sync_status for agent %d", agent);
                return fail("Cannot set sync_status for agent " + std::to_string(agent));
            }
        }
        if (status == KDB_DUE)
        {
            break;
        }
    }
    // Each row left a comma behind it, and the last one is turned into the closing bracket. With
    // no rows the text is just "[" and the bracket is appended.
    if (text.size() > 1)
    {
        text.back() = ']';
    }
    else
    {
        text += ']';
    }
    *output = strdup(text.c_str());
    return status;
}

// Updates an agent from a JSON object sent by another node. Parameters are found by name, so the
// vocabulary's member list and the SQL statement can be in different orders.
int kdb_global_sync_agent_info_set(kdb_t* kdb, const cJSON* agent)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_SYNC_SET);
    if (!stmt)
    {
        return -1;
    }
    for (const char* name : kdb_vocabulary::kSyncAgentInfoSet.members)
    {
        const int index = sqlite3_bind_parameter_index(stmt, (std::string(":") + name).c_str());
        const cJSON* member = cJSON_GetObjectItem(agent, name);
        // A member that the statement does not use, or that the object lacks, is passed over and
        // is not an error.
        if (index == 0 || !member)
        {
            continue;
        }
        // Numbers are bound as 64-bit integers and strings as text. Other JSON types, null among
        // them, bind nothing.
        if (cJSON_IsNumber(member))
        {
            if (!kdb_bind_int(kdb, stmt, index, kdb_json_int64(member)))
            {
                return -1;
            }
        }
        else if (cJSON_IsString(member) && member->valuestring && !kdb_bind_text(kdb, stmt, index, member->valuestring))
        {
            return -1;
        }
    }
    // Bound after the loop so that a sync_status inside the object cannot win. The data has just
    // come from another node, and marking it as pending would send it round again.
    const int index = sqlite3_bind_parameter_index(stmt, ":sync_status");
    if (!kdb_bind_text(kdb, stmt, index, kdb_vocabulary::sync_status::kSynced))
    {
        return -1;
    }
    return kdb_exec_stmt_silent(stmt);
}

cJSON* kdb_global_get_agent_info(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_AGENT_INFO);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return nullptr;
    }
    // One row at most: one too big for an answer is a failure, never a cut text.
    int status = KDB_UNK;
    return kdb_bounded_listing(kdb, stmt, &status, false);
}

// Lists the agents and marks each listed one disconnected. The rows come back even if some updates
// fail, with the status set to KDB_ERR, and the caller deletes them.
cJSON* kdb_global_get_agents_to_disconnect(kdb_t* kdb, int last_id, int64_t keepalive, const char* sync_status,
                                           int* status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_AGENTS_TO_DISCONNECT);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, last_id) || !kdb_bind_int(kdb, stmt, 2, keepalive))
    {
        *status = KDB_ERR;
        return nullptr;
    }
    // The listing is complete before the first update, so the updates do not disturb a query still
    // being read. It also sets the status, which later changes only to KDB_ERR: a KDB_DUE survives
    // if all updates work.
    cJSON* rows = kdb_bounded_listing(kdb, stmt, status, false);
    cJSON* item = nullptr;
    // One bad row or failed update does not stop the others. If rows is null the loop does not
    // run.
    cJSON_ArrayForEach(item, rows)
    {
        const cJSON* id = cJSON_GetObjectItem(item, "id");
        if (!cJSON_IsNumber(id))
        {
            merror("Invalid element returned by disconnect query");
            *status = KDB_ERR;
            continue;
        }
        if (kdb_global_update_agent_connection_status(kdb, id->valueint,
                                                      kdb_vocabulary::connection_status::kDisconnected, sync_status, 4)
            < 0)
        {
            merror("Cannot set connection_status for agent %d", id->valueint);
            *status = KDB_ERR;
        }
    }
    return rows;
}

// The caller pages through the agents by passing the last id it received; the status tells whether
// more remain.
cJSON* kdb_global_get_all_agents(kdb_t* kdb, int last_id, int* status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_ALL_AGENTS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, last_id))
    {
        *status = KDB_ERR;
        return nullptr;
    }
    return kdb_bounded_listing(kdb, stmt, status, false);
}

int kdb_global_get_all_agents_context(kdb_t* kdb)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_AGENTS_SUMMARY);
    if (!stmt)
    {
        return -1;
    }
    // The rows go straight to the peer's socket and are not gathered into a JSON object, so the
    // caller gets only a result code.
    return kdb_exec_stmt_send(stmt, kdb->peer);
}

// Three outcomes: the value selected by the query if there is a row, 0 if there is none, and -1 if
// the lookup failed. assignGroups creates an agent only on exactly 0, so a failed lookup never
// leads to an insert.
int kdb_global_agent_exists(kdb_t* kdb, int id)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_AGENT_EXISTS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, id))
    {
        return -1;
    }
    const int result = kdb_step(stmt);
    if (result == SQLITE_ROW)
    {
        return sqlite3_column_int(stmt, 0);
    }
    if (result == SQLITE_DONE)
    {
        return 0;
    }
    mdebug1("DB(%s) SQLite: %s", kdb->id, sqlite3_errmsg(kdb->db));
    return -1;
}

cJSON* kdb_global_get_agents_by_connection_status(kdb_t* kdb, int last_id, const char* connection_status,
                                                  int* status)
{
    sqlite3_stmt* stmt = kdb_init_stmt_in_cache(kdb, KDB_STMT_AGENTS_BY_CONNECTION_STATUS);
    if (!stmt || !kdb_bind_int(kdb, stmt, 1, last_id) || !kdb_bind_text(kdb, stmt, 2, connection_status))
    {
        *status = KDB_ERR;
        return nullptr;
    }
    return kdb_bounded_listing(kdb, stmt, status, false);
}
