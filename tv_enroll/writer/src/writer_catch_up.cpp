// The key writer's database catch-up: what client.keys holds and the database does not (a
// crash mid-cycle, an outage, a lost key file) is registered, removed or applied again later.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <replacing_file/replace_file.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <shared/rbtree_op.h>
#include <shared/string_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_crypto/secure_msg.h>
#include <tv_enroll/writer/writer_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/writer/reenroll_slots.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include <tv_enroll/basics/checked.h>
#include "key_writer_internal.h"

using namespace key_writer_detail;

namespace
{
int64_t g_seenSeq = 0;
int g_retryDelay = 1;
// client.keys agents the database may lack are looked for until it answers.
bool g_registrationOwed = false;
// Removals client.keys holds that the database has not taken yet, retried until it does.
std::vector<std::string> g_removalsOwed;
// New agents' groups the database has not taken yet, set once it does.
struct OwedGroups
{
    std::string id;
    std::string groups;
    std::string syncStatus;
};
std::vector<OwedGroups> g_groupsOwed;
// A key file missing or empty at start (an operator's mistake, a restore
// without it) proves nothing about the database's agents: none is removed for
// its sake but those whose deletion the purge journal holds. The start marks it
// on disk, so later starts, whose client.keys lists only the agents enrolled
// since, keep the guard until client.keys lists the database's agents again or
// the operator deletes the mark.
bool g_keysFileEmpty = false;

constexpr size_t kRetryBatch = 256;

// Before any client.keys write; false when the mark could not be written.
bool markKeysFileLost()
{
    w_replace_t mark {};
    if (w_replace_open(ENROLLD_KEYS_LOST_MARK, 0640, &mark) != 0)
    {
        return false;
    }
    FILE* fp = w_replace_fp(&mark);
    const time_t now = time(nullptr);
    char when[32] = "";
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", localtime(&now));
    if (!fp || fprintf(fp, "client.keys was missing or empty at the start of %s.\n", when) < 0)
    {
        w_replace_abort(&mark);
        return false;
    }
    return w_replace_commit(&mark) == 0;
}

bool identity_still_owed(const char* id)
{
    enrolld_keys_lock_take();
    bool owed = TV_FindKeyById(&enrolld_keys, id) >= 0;
    enrolld_keys_lock_release();
    return owed;
}

// 0 written or already there (*written says which), -1 failed.
int identity_apply(const identity_entry_t* entry, int* sock, bool* written)
{
    *written = false;
    const int id = atoi(entry->id);
    cJSON* info = kdb_get_agent_info(id, sock);
    const cJSON* record = cJSON_GetArrayItem(info, 0);
    const cJSON* stored = cJSON_GetObjectItem(record, "reenroll_secret");
    int rc;
    if (!databaseReachable(sock))
    {
        rc = -1;
    }
    else if (!record)
    {
        rc = kdb_insert_agent(id, entry->name, nullptr, entry->ip, entry->key, entry->secret, nullptr, 1, sock);
        *written = rc == 0;
    }
    else if (cJSON_IsString(stored) && strcmp(stored->valuestring, entry->secret) == 0)
    {
        rc = 0;
    }
    else
    {
        rc = kdb_set_agent_credentials(id, entry->name, entry->ip, entry->key, entry->secret, sock);
        *written = rc == 0;
    }
    if (cJSON_IsString(stored))
    {
        OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
    }
    cJSON_Delete(info);
    return rc;
}

bool removeFromDatabase(const char* id, int* sock)
{
    const bool removed = databaseReachable(sock) && kdb_remove_agent(atoi(id), sock) == 0;
    if (!removed)
    {
        mdebug1("Could not remove the information stored in Kelto DB of the agent %s.", id);
    }
    return removed;
}

// The owed removals the database takes now, committed so that they hold; the
// others stay owed.
void retryOwedRemovals(int* sock)
{
    if (g_removalsOwed.empty())
    {
        return;
    }
    std::vector<std::string> owed;
    owed.swap(g_removalsOwed);
    std::vector<std::string> taken;
    for (const std::string& id : owed)
    {
        // An agent back in the table (a removal taken back) is no longer owed.
        enrolld_keys_lock_take();
        const bool listed = TV_FindKeyById(&enrolld_keys, id.c_str()) >= 0;
        enrolld_keys_lock_release();
        if (listed)
        {
            continue;
        }
        (removeFromDatabase(id.c_str(), sock) ? taken : g_removalsOwed).push_back(id);
    }
    if (commitRemovals(taken, sock))
    {
        minfo("%zu agent removal(s) the database had not taken are now in it.", taken.size());
    }
}

// After the registrations: the owed groups of the agents still listed, until the database sets them.
void retryOwedGroups(int* sock)
{
    std::vector<OwedGroups> owed;
    owed.swap(g_groupsOwed);
    for (OwedGroups& agent : owed)
    {
        if (!identity_still_owed(agent.id.c_str()))
        {
            continue;
        }
        if (!databaseReachable(sock) ||
            kdb_set_agent_groups_csv(atoi(agent.id.c_str()), agent.groups.c_str(), "override",
                                     agent.syncStatus.c_str(), sock) != 0)
        {
            g_groupsOwed.push_back(std::move(agent));
        }
        else
        {
            mdebug1("The groups of agent %s are in the database: %s.", agent.id.c_str(), agent.groups.c_str());
        }
    }
}

// The kept agent of that id as the database holds it (no name when it could not say).
enrolld_unlisted_t keptAgent(const std::string& id, int* sock)
{
    cJSON* info = databaseReachable(sock) ? kdb_get_agent_info(atoi(id.c_str()), sock) : nullptr;
    const cJSON* record = cJSON_GetArrayItem(info, 0);
    const cJSON* name = cJSON_GetObjectItem(record, "name");
    const cJSON* address = cJSON_GetObjectItem(record, kdb_vocabulary::members::kRegisterIp);
    const cJSON* secret = cJSON_GetObjectItem(record, "reenroll_secret");
    enrolld_unlisted_t kept {id, cJSON_IsString(name) ? name->valuestring : "",
                             cJSON_IsString(address) ? address->valuestring : "any"};
    if (cJSON_IsString(secret))
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
    cJSON_Delete(info);
    return kept;
}

// The agents a lost key file keeps, with their names, for the checks of later
// enrollments; ids above them are the ones given next.
void listKeptAgents(const std::vector<std::string>& ids, int* sock)
{
    std::vector<enrolld_unlisted_t> kept;
    for (const std::string& id : ids)
    {
        kept.push_back(keptAgent(id, sock));
    }
    enrolld_keys_lock_take();
    // An agent listed again meanwhile (a rotation), or being deleted, is kept no more.
    std::erase_if(kept, [](const enrolld_unlisted_t& agent) {
        return TV_FindKeyById(&enrolld_keys, agent.id.c_str()) >= 0 || purge_is_pending_locally(agent.id.c_str());
    });
    for (const enrolld_unlisted_t& agent : kept)
    {
        enrolld_keys.highest_id = std::max(enrolld_keys.highest_id, atoi(agent.id.c_str()));
    }
    enrolld_unlisted_list(std::move(kept));
    enrolld_keys_lock_release();
}

// A writer cycle cut short by a crash leaves client.keys and the database
// apart. Agents of client.keys that the database does not know are queued as
// inserts (those the identity journal still owes are left to the retry pass);
// agents the database holds that client.keys no longer lists are removed from
// it (their deletion tasks come from the purge journal), all but the manager's
// own entry. False when the database could not be asked or did not take a removal.
bool reconcileDatabase(int* sock)
{
    if (!databaseReachable(sock))
    {
        return false;
    }
    rbtree* known = kdb_get_all_agents_rbtree(sock);
    if (!known)
    {
        return false;
    }
    size_t owedCount = 0;
    identity_entry_t* owed = identity_journal_snapshot(0, 0, &owedCount);
    char** databaseIds = rbtree_keys(known);
    std::vector<std::string> stale;
    unsigned queued = 0;
    enrolld_keys_lock_take();
    for (unsigned i = 0; i < enrolld_keys.count; ++i)
    {
        const agent_keyentry_t* entry = enrolld_keys.entries[i];
        bool skip = atoi(entry->id) == 0 || rbtree_get(known, entry->id) != nullptr;
        for (size_t j = 0; j < owedCount && !skip; ++j)
        {
            skip = strcmp(owed[j].id, entry->id) == 0;
        }
        if (!skip)
        {
            add_insert(entry, nullptr, nullptr, 0);
            ++queued;
        }
    }
    std::vector<std::string> unprovenIds;
    for (char** id = databaseIds; id && *id; ++id)
    {
        if (atoi(*id) != 0 && TV_FindKeyById(&enrolld_keys, *id) < 0 &&
            !TV_KeysIdOrNameTaken(&enrolld_keys, *id, nullptr))
        {
            if (g_keysFileEmpty && !purge_is_pending_locally(*id) && !purge_recovered_at_start(*id))
            {
                unprovenIds.emplace_back(*id);
                continue;
            }
            stale.emplace_back(*id);
        }
    }
    const size_t unproven = unprovenIds.size();
    if (queued > 0)
    {
        enrolld_writer_wake();
    }
    enrolld_keys_lock_release();
    w_strarray_free(databaseIds);
    identity_journal_free(owed, owedCount);
    rbtree_destroy(known);
    listKeptAgents(unprovenIds, sock);
    if (queued > 0)
    {
        minfo("%u agent(s) of client.keys are not in the database; registering them.", queued);
    }
    if (unproven > 0)
    {
        mwarn("client.keys was missing or empty at start (marked by '%s'): the %zu agent(s) of the database it does "
              "not list are kept. Restore the key file; or, to have them removed, delete '%s' and restart.",
              ENROLLD_KEYS_LOST_MARK, unproven, ENROLLD_KEYS_LOST_MARK);
    }
    else if (g_keysFileEmpty && unlink(ENROLLD_KEYS_LOST_MARK) == 0)
    {
        g_keysFileEmpty = false;
        minfo("client.keys lists every agent of the database: '%s' is removed.", ENROLLD_KEYS_LOST_MARK);
    }
    if (stale.empty())
    {
        return true;
    }
    minfo("%zu agent(s) of the database are no longer in client.keys; removing them.", stale.size());
    bool removedAll = true;
    for (const std::string& id : stale)
    {
        removedAll = forgetAgent(id.c_str(), sock) && removedAll;
    }
    return removedAll;
}

void appliedFree(identity_applied_t* applied, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        free(applied[i].id);
    }
    free(applied);
}
} // namespace

namespace key_writer_detail
{
// The database thread's connection, opened with a single attempt and the
// daemon's time-outs: an absent, dead or hung database costs each call one
// failed connect or one time-out instead of the client library's waits, which
// would hold every owed change behind them.
bool databaseReachable(int* sock)
{
    struct stat st;
    if (stat(ENROLLD_KDB_SOCK, &st) != 0)
    {
        // Gone away: a request on the old connection would wait for it to come back.
        if (*sock >= 0)
        {
            close(*sock);
            *sock = -1;
        }
        return false;
    }
    if (*sock < 0)
    {
        *sock = kdbc_connect_timeout(enroll_writer_state().config->kdb_timeout > 0 ? enroll_writer_state().config->kdb_timeout : 10);
    }
    return *sock >= 0;
}

// What leaves an agent behind in the files and the database once it left the
// key table; false when the database did not take the removal.
bool forgetAgent(const char* id, int* sock)
{
    timespec step;
    clock_gettime(CLOCK_REALTIME, &step);
    TV_RemoveCounter(id);
    mdebug2("[Writer] TV_RemoveCounter(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    writerFilesLock();
    TV_RemoveAgentTimestamp(id);
    writerFilesUnlock();
    mdebug2("[Writer] TV_RemoveAgentTimestamp(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    const bool removed = removeFromDatabase(id, sock);
    mdebug2("[Writer] kdb_remove_agent(): %lld µs.", elapsedMicros(step));
    return removed;
}

// True when the database committed the removals it took; otherwise they are owed again.
bool commitRemovals(const std::vector<std::string>& taken, int* sock)
{
    if (taken.empty())
    {
        return false;
    }
    if (!databaseReachable(sock) || kdb_commit_global(sock) != 0)
    {
        g_removalsOwed.insert(g_removalsOwed.end(), taken.begin(), taken.end());
        return false;
    }
    return true;
}

void oweRemoval(const char* id)
{
    g_removalsOwed.emplace_back(id);
}

void oweGroups(const char* id, const char* groups, const char* syncStatus)
{
    mdebug1("The groups of agent %s wait for the database: %s.", id, groups);
    std::erase_if(g_groupsOwed, [&](const OwedGroups& owed) { return owed.id == id; });
    g_groupsOwed.push_back({id, groups, syncStatus});
}

void oweRegistration()
{
    g_registrationOwed = true;
}

void noteSequence(int64_t sequence)
{
    g_seenSeq = std::max(g_seenSeq, sequence);
}

void appliedAdd(identity_applied_t** applied, size_t* count, int64_t seq, const char* id, bool rotate)
{
    auto* grown = static_cast<identity_applied_t*>(realloc(*applied, (*count + 1) * sizeof(identity_applied_t)));
    *applied = ENROLLD_CHECKED(grown);
    (*applied)[*count] = {seq, ENROLLD_CHECKED(strdup(id)), rotate};
    ++*count;
}

void settleDatabase(identity_applied_t* applied, size_t count, int* sock)
{
    retryOwedRemovals(sock);
    identity_apply_pending(&applied, &count, sock);
    retryOwedGroups(sock);
    identity_commit_and_forget(applied, count, sock);
    appliedFree(applied, count);
}

void startCatchUp(int* sock)
{
    g_seenSeq = identity_journal_last_seq();
    g_retryDelay = 1;
    g_registrationOwed = (*enroll_writer_state().running) && !reconcileDatabase(sock);
}

bool catchUpOwed()
{
    return identity_journal_pending() > 0 || g_registrationOwed || !g_removalsOwed.empty() || !g_groupsOwed.empty();
}

void retryRegistration(int* sock)
{
    if (g_registrationOwed)
    {
        g_registrationOwed = !reconcileDatabase(sock);
    }
}

bool keysFileLost()
{
    struct stat st;
    const bool lost = stat(TV_GetKeysFile(), &st) != 0 || st.st_size == 0;
    const bool marked = stat(ENROLLD_KEYS_LOST_MARK, &st) == 0;
    if (lost && !marked && !markKeysFileLost())
    {
        merror("Could not write '%s': %s. Only this start keeps the database's agents that client.keys does not list.",
               ENROLLD_KEYS_LOST_MARK, strerror(errno));
    }
    return lost || marked;
}

void openCatchUp(bool keysFileLost)
{
    g_keysFileEmpty = keysFileLost;
    enrolld_unlisted_begin();
}

void resetCatchUp()
{
    g_registrationOwed = false;
    g_removalsOwed.clear();
    g_groupsOwed.clear();
    g_keysFileEmpty = false;
    enrolld_unlisted_begin();
}
} // namespace key_writer_detail

void identity_apply_pending(identity_applied_t** applied, size_t* count, int* kdb_sock)
{
    if (g_seenSeq <= 0 || !databaseReachable(kdb_sock))
    {
        return;
    }
    size_t total = 0;
    identity_entry_t* entries = identity_journal_snapshot(kRetryBatch, g_seenSeq, &total);
    for (size_t i = 0; i < total; ++i)
    {
        const identity_entry_t& entry = entries[i];
        bool done = false;
        for (size_t j = 0; j < *count && !done; ++j)
        {
            done = (*applied)[j].seq == entry.seq;
        }
        if (done)
        {
            continue;
        }
        if (!identity_still_owed(entry.id))
        {
            mdebug1("Dropping the recorded transition of agent '%s': the agent is no longer in the keystore.",
                    entry.id);
            identity_journal_drop(&entry.seq, 1);
            if (entry.rotate)
            {
                w_reenroll_abandon(entry.id);
            }
            continue;
        }
        bool written = false;
        if (identity_apply(&entry, kdb_sock, &written) == 0)
        {
            if (written)
            {
                minfo("Recorded credentials of agent '%s' written to the database%s.", entry.id,
                      entry.rotate ? " (rotation recovered)" : " (enrollment recovered)");
            }
            if (entry.seq > 0)
            {
                appliedAdd(applied, count, entry.seq, entry.id, entry.rotate);
            }
        }
        else if (*kdb_sock < 0 || !(*enroll_writer_state().running))
        {
            mdebug1("Stopping the identity retry pass after agent '%s': kelto-db is not answering.", entry.id);
            break;
        }
    }
    identity_journal_free(entries, total);
}

void identity_commit_and_forget(identity_applied_t* applied, size_t count, int* kdb_sock)
{
    if (count > 0)
    {
        if (!databaseReachable(kdb_sock) || kdb_commit_global(kdb_sock) != 0)
        {
            merror("Could not commit the credentials of %zu agent(s) to the database. They stay recorded and are "
                   "retried; the agents keep the credentials they were given.",
                   count);
        }
        else
        {
            std::vector<int64_t> seqs;
            for (size_t i = 0; i < count; ++i)
            {
                seqs.push_back(applied[i].seq);
            }
            identity_journal_drop(seqs.data(), seqs.size());
            for (size_t i = 0; i < count; ++i)
            {
                if (applied[i].rotate)
                {
                    w_reenroll_complete(applied[i].id);
                }
            }
            g_retryDelay = 1;
        }
    }
    g_retryDelay = identity_next_retry_delay(g_retryDelay, catchUpOwed());
}

int identity_next_retry_delay(int delay, bool journal_holds_entries)
{
    if (!journal_holds_entries)
    {
        return 1;
    }
    return delay < 60 ? delay * 2 : 60;
}

int enrolld_writer_retry_delay(void)
{
    return g_retryDelay;
}
