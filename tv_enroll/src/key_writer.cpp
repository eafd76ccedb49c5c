// The thread that makes the key table's changes durable: client.keys, the database daemon's
// records, the purge journal and the job registry, in an order a crash at any point resumes.
#include <tv_enroll/key_writer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <replacing_file/replace_file.h>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <daemon_clients/manager_task.h>
#include <shared/debug_op.h>
#include <shared/ip_op.h>
#include <shared/rbtree_op.h>
#include <shared/string_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_crypto/secure_msg.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/identity_journal.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/purge_journal.h>
#include <tv_enroll/reenroll.h>
#include <tv_enroll/unlisted_agents.h>
#include <tv_enrollment/wipe_free.h>

#include "checked.h"

int enrolld_write_pending = 0;
pthread_cond_t enrolld_writer_cond = PTHREAD_COND_INITIALIZER;

namespace
{
struct InsertNode
{
    char* id;
    char* name;
    char* address;
    char* group;
    char* key;
    char* secret;
    int rotate;
    int64_t sequence;
    InsertNode* next;
};

struct RemoveNode
{
    char* id;
    char* name;
    char* address;
    RemoveNode* next;
};

InsertNode* g_inserts = nullptr;
InsertNode** g_insertTail = &g_inserts;
RemoveNode* g_removes = nullptr;
RemoveNode** g_removeTail = &g_removes;

// Durable answers, under the key table lock: every change takes the next
// ticket; the writer records the last ticket each client.keys write held.
enum class Answers
{
    Immediate,
    Durable,
    Ended
};
Answers g_answers = Answers::Immediate;
uint64_t g_lastTicket = 0;
uint64_t g_keptTicket = 0;
uint64_t g_lostTicket = 0;
pthread_cond_t g_keptCond = PTHREAD_COND_INITIALIZER;
int g_notifyFd = -1;

// Writer-thread state.
int64_t g_seenSeq = 0;
int g_retryDelay = 1;
// client.keys agents the database may lack are looked for until it answers.
bool g_registrationOwed = false;
// Removals client.keys holds that the database has not taken yet, retried until it does.
std::vector<std::string> g_removalsOwed;
// The last pass found no database: it is looked for every second, and what is
// owed is retried as soon as it answers, whatever the back-off grew to.
bool g_databaseAway = false;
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

char* copyText(const char* text)
{
    return text ? ENROLLD_CHECKED(strdup(text)) : nullptr;
}

char* addressText(const agent_keyentry_t* entry, bool withPrefix)
{
    if (!entry->address || !entry->address->ip)
    {
        return copyText("any");
    }
    char formatted[IPSIZE + 4];
    if (withPrefix && entry->address->network && TV_FormatIPWithPrefix(entry->address, formatted, sizeof(formatted)) == 0)
    {
        return copyText(formatted);
    }
    return copyText(entry->address->ip);
}

void freeInsert(InsertNode* node)
{
    free(node->id);
    free(node->name);
    free(node->address);
    free(node->group);
    wipeFree(node->key);
    wipeFree(node->secret);
    free(node);
}

void freeRemove(RemoveNode* node)
{
    free(node->id);
    free(node->name);
    free(node->address);
    free(node);
}

void queueInsert(const agent_keyentry_t* entry, const char* group, const char* secret, int rotate, int64_t sequence)
{
    InsertNode* node = ENROLLD_CHECKED(static_cast<InsertNode*>(calloc(1, sizeof(InsertNode))));
    node->id = copyText(entry->id);
    node->name = copyText(entry->name);
    node->address = addressText(entry, true);
    node->group = copyText(group);
    node->key = copyText(entry->raw_key);
    node->secret = copyText(secret);
    node->rotate = rotate;
    node->sequence = sequence;
    *g_insertTail = node;
    g_insertTail = &node->next;
}

long long elapsedMicros(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
}

void appliedAdd(identity_applied_t** applied, size_t* count, int64_t seq, const char* id, bool rotate)
{
    auto* grown = static_cast<identity_applied_t*>(realloc(*applied, (*count + 1) * sizeof(identity_applied_t)));
    *applied = ENROLLD_CHECKED(grown);
    (*applied)[*count] = {seq, copyText(id), rotate};
    ++*count;
}

void appliedFree(identity_applied_t* applied, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        free(applied[i].id);
    }
    free(applied);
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
    if (!record)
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

// The writer's connection, opened with a single attempt: an absent or dead
// database costs each cycle one failed connect instead of the client
// library's waits, which would hold every answer behind them.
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
        *sock = kdbc_connect_timeout(enrolld_cfg.kdb_timeout > 0 ? enrolld_cfg.kdb_timeout : 10);
    }
    return *sock >= 0;
}

// Answers the producers whose changes a client.keys write held.
void settleTickets(uint64_t held, bool kept)
{
    enrolld_keys_lock_take();
    uint64_t& mark = kept ? g_keptTicket : g_lostTicket;
    mark = std::max(mark, held);
    enrolld_check_call(pthread_cond_broadcast(&g_keptCond), "pthread_cond_broadcast", __FILE__, __LINE__, __func__);
    // Under the lock, so that the listener cannot close the descriptor meanwhile.
    if (g_notifyFd >= 0)
    {
        const uint64_t one = 1;
        ssize_t ignored = write(g_notifyFd, &one, sizeof(one));
        (void)ignored;
    }
    enrolld_keys_lock_release();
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

// What leaves an agent behind in the files and the database once it left the
// key table; false when the database did not take the removal.
bool forgetAgent(const char* id, int* sock)
{
    timespec step;
    clock_gettime(CLOCK_REALTIME, &step);
    TV_RemoveCounter(id);
    mdebug2("[Writer] TV_RemoveCounter(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    TV_RemoveAgentTimestamp(id);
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
    if (kdb_commit_global(sock) != 0)
    {
        g_removalsOwed.insert(g_removalsOwed.end(), taken.begin(), taken.end());
        return false;
    }
    return true;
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

// The kept agent of that id as the database holds it (no name when it could not say).
enrolld_unlisted_t keptAgent(const std::string& id, int* sock)
{
    cJSON* info = kdb_get_agent_info(atoi(id.c_str()), sock);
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

void createDeletionTasks(bool keysWritten, size_t removals)
{
    if (removals > 0 && !keysWritten)
    {
        mwarn("client.keys could not be written, so %zu deletion(s) were not recorded; they stay journaled until a "
              "write succeeds.",
              removals);
        return;
    }
    if (!keysWritten)
    {
        return;
    }
    size_t count = 0;
    purge_record_t* records = purge_journal_snapshot(&count);
    if (records)
    {
        purge_create_rows(records, count);
        free(records);
    }
}
} // namespace

void add_insert(const agent_keyentry_t* entry, const char* group, const char* secret, int64_t sequence)
{
    queueInsert(entry, group, secret, 0, sequence);
}

void add_rotate(const agent_keyentry_t* entry, const char* secret, int64_t sequence)
{
    queueInsert(entry, nullptr, secret, 1, sequence);
}

void add_remove(const agent_keyentry_t* entry)
{
    RemoveNode* node = ENROLLD_CHECKED(static_cast<RemoveNode*>(calloc(1, sizeof(RemoveNode))));
    node->id = copyText(entry->id);
    node->name = copyText(entry->name);
    node->address = addressText(entry, false);
    *g_removeTail = node;
    g_removeTail = &node->next;
    if (entry->id)
    {
        purge_reserve_id(entry->id);
    }
}

uint64_t enrolld_writer_wake(void)
{
    enrolld_write_pending = 1;
    enrolld_signal(&enrolld_writer_cond);
    return ++g_lastTicket;
}

void enrolld_writer_open(void)
{
    struct stat st;
    const bool lost = stat(TV_GetKeysFile(), &st) != 0 || st.st_size == 0;
    const bool marked = stat(ENROLLD_KEYS_LOST_MARK, &st) == 0;
    if (lost && !marked && !markKeysFileLost())
    {
        merror("Could not write '%s': %s. Only this start keeps the database's agents that client.keys does not list.",
               ENROLLD_KEYS_LOST_MARK, strerror(errno));
    }
    enrolld_keys_lock_take();
    g_keysFileEmpty = lost || marked;
    enrolld_unlisted_begin();
    g_answers = Answers::Durable;
    enrolld_keys_lock_release();
}

int enrolld_writer_ticket_state(uint64_t ticket)
{
    if (g_answers == Answers::Immediate || g_keptTicket >= ticket)
    {
        return 1;
    }
    return g_lostTicket >= ticket || g_answers == Answers::Ended ? -1 : 0;
}

bool enrolld_writer_wait(uint64_t ticket)
{
    int state;
    while ((state = enrolld_writer_ticket_state(ticket)) == 0)
    {
        enrolld_check_call(pthread_cond_wait(&g_keptCond, &enrolld_keys_lock), "pthread_cond_wait", __FILE__,
                           __LINE__, __func__);
    }
    return state == 1;
}

void enrolld_writer_notify_fd(int fd)
{
    enrolld_keys_lock_take();
    g_notifyFd = fd;
    enrolld_keys_lock_release();
}

void enrolld_writer_withdraw(const char* id)
{
    const int index = TV_FindKeyById(&enrolld_keys, id);
    if (index < 0)
    {
        return;
    }
    add_remove(enrolld_keys.entries[index]);
    TV_DeleteKey(&enrolld_keys, id, 1);
    enrolld_writer_wake();
}

void enrolld_writer_reset(void)
{
    while (g_inserts)
    {
        InsertNode* next = g_inserts->next;
        freeInsert(g_inserts);
        g_inserts = next;
    }
    while (g_removes)
    {
        RemoveNode* next = g_removes->next;
        freeRemove(g_removes);
        g_removes = next;
    }
    g_insertTail = &g_inserts;
    g_removeTail = &g_removes;
    enrolld_write_pending = 0;
    g_answers = Answers::Immediate;
    g_lastTicket = 0;
    g_keptTicket = 0;
    g_lostTicket = 0;
    g_registrationOwed = false;
    g_removalsOwed.clear();
    g_databaseAway = false;
    g_keysFileEmpty = false;
    enrolld_unlisted_begin();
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
        else if (*kdb_sock < 0 || !enrolld_running)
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
        if (kdb_commit_global(kdb_sock) != 0)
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
    g_retryDelay = identity_next_retry_delay(g_retryDelay, identity_journal_pending() > 0 || g_registrationOwed ||
                                                               !g_removalsOwed.empty());
}

void enrolld_writer_dump(int* kdb_sock)
{
    mdebug1("Dumping changes into disk.");
    timespec cycleStart;
    clock_gettime(CLOCK_REALTIME, &cycleStart);

    enrolld_keys_lock_take();
    agent_keystore_t* copy = TV_DupKeys(&enrolld_keys);
    const uint64_t held = g_lastTicket;
    enrolld_write_pending = 0;
    InsertNode* inserts = g_inserts;
    RemoveNode* removes = g_removes;
    g_inserts = nullptr;
    g_removes = nullptr;
    g_insertTail = &g_inserts;
    g_removeTail = &g_removes;
    enrolld_keys_lock_release();

    std::vector<const char*> removedIds;
    for (const RemoveNode* node = removes; node; node = node->next)
    {
        removedIds.push_back(node->id);
    }
    purge_record_t* journaledRemovals = purge_journal_append(removedIds.data(), removedIds.size());
    // An id answered must not be handed out again after a crash: client.keys
    // shows the highest one unless its agent already left the table.
    char highest[16];
    snprintf(highest, sizeof(highest), "%03d", copy->highest_id);
    if (TV_FindKeyById(copy, highest) < 0)
    {
        purge_last_id_update(copy->highest_id);
    }
    bool journaled = false;
    for (const InsertNode* node = inserts; node && !journaled; node = node->next)
    {
        journaled = node->sequence > 0;
    }

    timespec step;
    clock_gettime(CLOCK_REALTIME, &step);
    // One sync of the journals and one write of client.keys answer every change of the cycle.
    const bool journalsHold =
        (!journaled || identity_journal_sync()) && (removedIds.empty() || purge_journal_recorded());
    const bool keysWritten = TV_WriteKeys(copy) == 0;
    mdebug2("[Writer] TV_WriteKeys(): %lld µs.", elapsedMicros(step));
    clock_gettime(CLOCK_REALTIME, &step);
    // Before the answers: the database takes a new agent's registration date from it, also
    // when the writer is killed right after answering.
    const bool timestampsWritten = TV_WriteTimestamps(copy) == 0;
    mdebug2("[Writer] TV_WriteTimestamps(): %lld µs.", elapsedMicros(step));
    // Changes refused to their clients, who take them back, reach no database.
    const bool dropUnkept = !(journalsHold && keysWritten) && g_answers != Answers::Immediate;
    settleTickets(held, journalsHold && keysWritten);
    if (!keysWritten)
    {
        merror("Couldn't write file client.keys");
        sleep(1);
    }
    if (!timestampsWritten)
    {
        merror("Couldn't write file agents-timestamp.");
        sleep(1);
    }
    purge_last_id_update(copy->highest_id);
    TV_FreeKeys(copy);
    free(copy);

    identity_applied_t* applied = nullptr;
    size_t appliedCount = 0;
    int inserted = 0;
    int removed = 0;
    const char* syncStatus = cluster_check_node_type(nullptr) == 0 ? kdb_vocabulary::sync_status::kSyncReq
                                                                   : kdb_vocabulary::sync_status::kSynced;
    while (inserts)
    {
        InsertNode* node = inserts;
        inserts = node->next;
        if (node->sequence > g_seenSeq)
        {
            g_seenSeq = node->sequence;
        }
        const int id = atoi(node->id);
        clock_gettime(CLOCK_REALTIME, &step);
        if (dropUnkept)
        {
            mdebug1("The agent %s '%s' is not written to the database: client.keys could not hold it.", node->id,
                    node->name);
            // Its recorded transition never took effect; no retry pass may apply it.
            if (node->sequence > 0)
            {
                identity_journal_drop(&node->sequence, 1);
            }
        }
        else if (!databaseReachable(kdb_sock))
        {
            // Journaled ones are retried from the journal, the others by the registration pass.
            mdebug1("The agent %s '%s' was not written to the database: it is not reachable.", node->id, node->name);
            g_registrationOwed = g_registrationOwed || node->sequence == 0;
        }
        else if (node->rotate)
        {
            mdebug1("[Writer] Performing credential rotation([%s] %s).", node->id, node->name);
            if (kdb_set_agent_credentials(id, node->name, node->address, node->key, node->secret, kdb_sock) != 0)
            {
                merror("Unable to store the rotated credentials of agent %s '%s' in the database. The agent keeps the "
                       "credentials it was given; the change stays recorded and is retried.",
                       node->id, node->name);
            }
            else if (node->sequence > 0)
            {
                appliedAdd(&applied, &appliedCount, node->sequence, node->id, true);
            }
            mdebug2("[Writer] kdb_set_agent_credentials(): %lld µs.", elapsedMicros(step));
        }
        else
        {
            mdebug1("[Writer] Performing insert([%s] %s).", node->id, node->name);
            if (kdb_insert_agent(id, node->name, nullptr, node->address, node->key, node->secret, node->group, 1,
                                 kdb_sock) != 0)
            {
                mdebug2("The agent %s '%s' was not inserted; its credentials stay recorded.", node->id, node->name);
                g_registrationOwed = g_registrationOwed || node->sequence == 0;
            }
            else if (node->sequence > 0)
            {
                appliedAdd(&applied, &appliedCount, node->sequence, node->id, false);
            }
            mdebug2("[Writer] kdb_insert_agent(): %lld µs.", elapsedMicros(step));
            clock_gettime(CLOCK_REALTIME, &step);
            const char* group = node->group ? node->group : "default";
            if (kdb_set_agent_groups_csv(id, group, "override", syncStatus, kdb_sock) != 0)
            {
                merror("Unable to set agent centralized group: %s (internal error)", group);
            }
            mdebug2("[Writer] kdb_set_agent_groups_csv(): %lld µs.", elapsedMicros(step));
        }
        freeInsert(node);
        ++inserted;
    }
    size_t removals = 0;
    if (dropUnkept && journaledRemovals)
    {
        // Refused removals are taken back by their clients: no deletion task for them.
        purge_journal_drop(journaledRemovals, removedIds.size());
    }
    std::vector<std::string> removalsTaken;
    while (removes)
    {
        RemoveNode* node = removes;
        removes = node->next;
        if (dropUnkept)
        {
            mdebug1("The removal of agent %s '%s' is not written to the database: client.keys could not hold it.",
                    node->id, node->name);
        }
        else
        {
            mdebug1("[Writer] Performing delete([%s] %s).", node->id, node->name);
            (forgetAgent(node->id, kdb_sock) ? removalsTaken : g_removalsOwed).emplace_back(node->id);
            ++removed;
            ++removals;
        }
        freeRemove(node);
    }
    free(journaledRemovals);
    commitRemovals(removalsTaken, kdb_sock);
    retryOwedRemovals(kdb_sock);
    identity_apply_pending(&applied, &appliedCount, kdb_sock);
    identity_commit_and_forget(applied, appliedCount, kdb_sock);
    appliedFree(applied, appliedCount);

    createDeletionTasks(keysWritten, removals);
    if (enrolld_running)
    {
        purge_pending_rows_update(manager_task_count(PURGE_TASK_TYPE, "pending", enrolld_cfg.kdb_timeout));
    }
    mdebug2("[Writer] Inserted agents: %d", inserted);
    mdebug2("[Writer] Removed agents: %d", removed);
    mdebug2("[Writer] Loop: %lld ms.", elapsedMicros(cycleStart) / 1000);
}

void* run_writer(void*)
{
    enrolld_block_signals();
    g_seenSeq = identity_journal_last_seq();
    g_retryDelay = 1;
    mdebug1("Writer thread ready.");
    int sock = -1;
    g_registrationOwed = enrolld_running && !reconcileDatabase(&sock);
    g_databaseAway = sock < 0;
    while (enrolld_running)
    {
        enrolld_keys_lock_take();
        bool dump = true;
        while (!enrolld_write_pending && enrolld_running)
        {
            if (identity_journal_pending() == 0 && !g_registrationOwed && g_removalsOwed.empty())
            {
                enrolld_check_call(pthread_cond_wait(&enrolld_writer_cond, &enrolld_keys_lock), "pthread_cond_wait",
                                   __FILE__, __LINE__, __func__);
                continue;
            }
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += g_databaseAway ? 1 : g_retryDelay;
            int rc = pthread_cond_timedwait(&enrolld_writer_cond, &enrolld_keys_lock, &until);
            if (rc == ETIMEDOUT && !enrolld_write_pending)
            {
                dump = false;
                break;
            }
            if (rc != 0 && rc != ETIMEDOUT)
            {
                enrolld_check_call(rc, "pthread_cond_wait", __FILE__, __LINE__, __func__);
            }
        }
        enrolld_keys_lock_release();
        if (dump)
        {
            enrolld_writer_dump(&sock);
            g_databaseAway = sock < 0;
            continue;
        }
        if (g_databaseAway && !databaseReachable(&sock))
        {
            continue;
        }
        if (g_registrationOwed)
        {
            g_registrationOwed = !reconcileDatabase(&sock);
        }
        retryOwedRemovals(&sock);
        identity_applied_t* applied = nullptr;
        size_t count = 0;
        identity_apply_pending(&applied, &count, &sock);
        identity_commit_and_forget(applied, count, &sock);
        appliedFree(applied, count);
        g_databaseAway = sock < 0;
    }
    // Changes queued while the last cycle ran still reach the disk.
    enrolld_keys_lock_take();
    const bool pending = enrolld_write_pending != 0;
    enrolld_keys_lock_release();
    if (pending)
    {
        enrolld_writer_dump(&sock);
    }
    // Producers still waiting learn that no write will hold their change.
    enrolld_keys_lock_take();
    if (g_answers == Answers::Durable)
    {
        g_answers = Answers::Ended;
    }
    enrolld_keys_lock_release();
    settleTickets(0, false);
    if (sock >= 0)
    {
        close(sock);
    }
    return nullptr;
}
