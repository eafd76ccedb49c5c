// The replay counter files of legacy agents (queue/rids): reading, storing, reloading and
// removing each agent's pair, and the sender's own counters.
#include <tv_crypto/secure_msg.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <shared/queue_linked_op.h>
#include <shared/validate_op.h>

#include "keystore_internal.h"
#include "secure_msg_internal.h"

namespace
{
// Keeps each agent's replay counters as a "global:local" pair in a small text file of its own,
// with one more file for the sender. start_counters loads the pairs into the key table,
// StoreCounter and TV_StoreAllCounters write them back, and ReloadCounter reads a file again once
// its inode differs from the remembered one. Beside its live counters an entry holds stored_global
// and stored_local, the pair last loaded or written, which show whether a write is due. The table
// has one entry past count, the sender's. start_counters also makes sure that the queue of open
// files exists, which StoreCounter pushes to.
std::atomic<int> g_fd_limit {INT_MAX};

const char* nameOf(const agent_keyentry_t* entry)
{
    return entry->name != nullptr ? entry->name : "";
}

bool readPair(FILE* file, unsigned int* global, unsigned int* local)
{
    rewind(file);
    // Both numbers must parse. For a file holding just "12" this is false although global is
    // already 12, which is why the callers set both back to 0.
    return fscanf(file, "%u:%u", global, local) == 2;
}

ino_t inodeOf(FILE* file)
{
    // An inode of 0 stands for unknown; ReloadCounter never takes it for a match.
    struct stat st {};
    return fstat(fileno(file), &st) == 0 ? st.st_ino : 0;
}

bool newer(unsigned int global, unsigned int local, unsigned int thanGlobal, unsigned int thanLocal)
{
    // Global weighs more than local: 5:1 is newer than 4:900, and an equal pair is not newer.
    return global > thanGlobal || (global == thanGlobal && local > thanLocal);
}
} // namespace

namespace tv_secmsg_detail
{
Options& options()
{
    static Options values;
    return values;
}

SenderPair& senderPair()
{
    static SenderPair pair;
    return pair;
}

void resetState()
{
    options() = Options {};
    senderPair() = SenderPair {};
}

bool writePair(FILE* file, unsigned int global, unsigned int local)
{
    rewind(file);
    // The file is overwritten without being cut, so the last colon must end the local number:
    // "10:5:" over "9:1234:" leaves "10:5:4:", still read as 10:5. Without it the rest would read
    // as 10:534.
    return fprintf(file, "%u:%u:", global, local) > 0 && fflush(file) == 0;
}

bool counterPath(const char* name, char* path, size_t size)
{
    // snprintf returns the length it needed, so a result equal to size is already a cut path. The
    // cut text is still terminated, and callers use it in their log line.
    const int written = snprintf(path, size, "%s/%s", TV_SECMSG_COUNTERS_DIR, name);
    return written > 0 && static_cast<size_t>(written) < size;
}

FILE* openCounterFile(const char* path, bool* created)
{
    *created = false;
    // Opening with "r+" first keeps the stored pair; "w" would empty it. Only a missing file is
    // created, so any other failure returns null with errno set for the caller.
    FILE* file = fopen(path, "r+e");
    if (file == nullptr && errno == ENOENT)
    {
        file = fopen(path, "we");
        *created = file != nullptr;
    }
    return file;
}
} // namespace tv_secmsg_detail

namespace tv_keys_detail
{
void dropCounterNode(agent_keystore_t* keys, agent_keyentry_t* entry)
{
    if (entry->counter_file_node != nullptr && keys->open_counter_files != nullptr)
    {
        linked_queue_unlink_node(keys->open_counter_files, entry->counter_file_node);
    }
    // Cleared even without a queue, so that StoreCounter pushes a new node instead of moving one
    // that is gone.
    entry->counter_file_node = nullptr;
}
} // namespace tv_keys_detail

using tv_secmsg_detail::counterPath;
using tv_secmsg_detail::openCounterFile;

// The initial INT_MAX switches off the check in StoreCounter, which then keeps each file it writes
// open.
void set_rids_fd_limit(int limit)
{
    g_fd_limit.store(limit);
}

void report_counter_open_failure(const char* path, int error, unsigned int failures)
{
    // A line a minute at most, of time(), which may be set back.
    static portald::common::ProcessLogThrottle report {60'000'000'000, nullptr,
                                                       portald::common::ThrottleClock::Wall};
    // Counted before the flush, so that this call's failures are part of the total it may report.
    report.count(failures);
    const auto told = report.flush(portald::common::nsOfSeconds(time(nullptr)));
    if (!told.report)
    {
        return;
    }
    merror("Could not open message counter file '%s': %s (%d). Counter not saved; %u such failures since the last "
           "report.",
           path, strerror(error), error, static_cast<unsigned int>(told.occurrences));
}

// With reload 0 a file that cannot be opened ends the process. On a reload such failures are
// counted, reported in one call after the loop, and the other agents are still loaded.
void start_counters(agent_keystore_t* keys, int reload)
{
    mdebug1("TV_StartCounter: keysize: %u", keys->count);
    unsigned int failures = 0;
    int firstError = 0;
    std::string firstPath;
    // The bound is inclusive because entry count is the sender's; a table without agents still
    // runs one round.
    for (unsigned int i = 0; i <= keys->count; ++i)
    {
        agent_keyentry_t* entry = keys->entries[i];
        const bool sender = i == keys->count;
        char path[PATH_MAX];
        bool created = false;
        FILE* file = nullptr;
        if (counterPath(sender ? TV_SECMSG_SENDER_FILE : entry->id, path, sizeof path))
        {
            file = openCounterFile(path, &created);
        }
        else
        {
            // Set by hand, as no open was tried and the branch below takes its reason from errno.
            errno = ENAMETOOLONG;
        }
        if (file == nullptr)
        {
            const int error = errno;
            if (!reload)
            {
                merror("Unable to open agent file. errno: %d", error);
                merror_exit("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, error, strerror(error));
            }
            if (failures++ == 0)
            {
                firstPath = path;
                firstError = error;
            }
            struct stat st {};
            // Remembers the file that failed, if it exists: ReloadCounter then leaves it alone
            // until another inode appears at the path.
            entry->counter_file_inode = stat(path, &st) == 0 ? st.st_ino : 0;
            continue;
        }
        // A file just created is empty and open for writing only, so nothing is read and the entry
        // keeps the counters it has.
        if (!created)
        {
            unsigned int global = 0;
            unsigned int local = 0;
            if (!readPair(file, &global, &local))
            {
                if (sender)
                {
                    mdebug1("No previous sender counter.");
                }
                else
                {
                    mdebug1("No previous counter available for '%s'.", nameOf(entry));
                }
                global = 0;
                local = 0;
            }
            if (sender)
            {
                mdebug1("Assigning sender counter: %u:%u", global, local);
                // On a reload the pair in use stays, so that an older one in the file cannot set
                // the sender back.
                if (!reload)
                {
                    tv_secmsg_detail::senderPair() = {global, local};
                }
            }
            else
            {
                mdebug1("Assigning counter for agent %s: '%u:%u'.", nameOf(entry), global, local);
                entry->global_counter = global;
                entry->local_counter = local;
            }
        }
        // Memory and file count as equal from here on, so TV_StoreAllCounters writes an agent only
        // once its counters have advanced.
        entry->stored_global = entry->global_counter;
        entry->stored_local = entry->local_counter;
        entry->counter_file_inode = inodeOf(file);
        // Only the sender's file stays open. StoreCounter opens an agent's file when it first
        // needs it, so a large table does not take a descriptor per agent at start.
        if (sender)
        {
            entry->counter_file = file;
        }
        else
        {
            fclose(file);
        }
    }
    if (failures > 0)
    {
        report_counter_open_failure(firstPath.c_str(), firstError, failures);
    }
    mdebug2("Stored counter.");
    if (keys->open_counter_files == nullptr)
    {
        keys->open_counter_files = linked_queue_init();
    }
    if (!reload)
    {
        tv_secmsg_detail::Options& options = tv_secmsg_detail::options();
        // Zero means not set yet, so a value already in place survives another start;
        // verify_msg_id is read each time.
        if (options.recv_counter_flush == 0)
        {
            options.recv_counter_flush = getDefine_Int_default("portald", "recv_counter_flush", 10, 999999, 128);
        }
        if (options.comp_average_printout == 0)
        {
            options.comp_average_printout =
                getDefine_Int_default("portald", "comp_average_printout", 10, 999999, 19999);
        }
        options.verify_msg_id = getDefine_Int_default("portald", "verify_msg_id", 0, 1, 0);
    }
}

void TV_StartCounter(agent_keystore_t* keys)
{
    start_counters(keys, 0);
}

void ReloadCounter(agent_keystore_t* keys, unsigned int id, const char* cid)
{
    agent_keyentry_t* entry = keys->entries[id];
    const bool sender = id == keys->count;
    char path[PATH_MAX];
    if (!counterPath(cid, path, sizeof path))
    {
        report_counter_open_failure(path, ENAMETOOLONG, 1);
        return;
    }
    struct stat st {};
    const ino_t inode = stat(path, &st) == 0 ? st.st_ino : 0;
    // The same inode means the file was not replaced, so the counters in memory stay, even if its
    // text was edited in place.
    if (inode != 0 && inode == entry->counter_file_inode)
    {
        return;
    }
    bool created = false;
    FILE* file = openCounterFile(path, &created);
    if (file == nullptr)
    {
        report_counter_open_failure(path, errno, 1);
        return;
    }
    unsigned int global = 0;
    unsigned int local = 0;
    // Unlike in start_counters, a file that had to be created sets the counters to 0:0 here.
    if (created || !readPair(file, &global, &local))
    {
        if (sender)
        {
            mdebug1("No previous sender counter.");
        }
        else
        {
            mdebug1("No previous counter available for '%s'.", cid);
        }
        global = 0;
        local = 0;
    }
    if (sender)
    {
        mdebug1("Reloading sender counter: %u:%u", global, local);
        tv_secmsg_detail::senderPair() = {global, local};
    }
    else
    {
        mdebug1("Reloading counter for agent %s: '%u:%u'.", cid, global, local);
        entry->global_counter = global;
        entry->local_counter = local;
    }
    entry->stored_global = global;
    entry->stored_local = local;
    // The old stream still points at the replaced file, and writes to it would not reach the new
    // one. It is closed only now, so a failed open above leaves it in use.
    if (entry->counter_file != nullptr)
    {
        fclose(entry->counter_file);
    }
    entry->counter_file = file;
    // The file's own inode: one created here is then not taken for replaced again.
    entry->counter_file_inode = inodeOf(file);
}

void StoreCounter(agent_keystore_t* keys, int id, unsigned int global, unsigned int local)
{
    agent_keyentry_t* entry = keys->entries[id];
    // Null before the first store, and again after each store that had to close the file because
    // of the descriptor limit.
    if (entry->counter_file == nullptr)
    {
        char path[PATH_MAX];
        bool created = false;
        if (!counterPath(entry->id, path, sizeof path))
        {
            report_counter_open_failure(path, ENAMETOOLONG, 1);
            return;
        }
        entry->counter_file = openCounterFile(path, &created);
        if (entry->counter_file == nullptr)
        {
            report_counter_open_failure(path, errno, 1);
            return;
        }
        entry->counter_file_inode = inodeOf(entry->counter_file);
        mdebug2("Opening rids for agent %s.", entry->id);
    }
    // The stored pair moves only after a full write, so after a failed one TV_StoreAllCounters
    // still sees the entry as due.
    if (tv_secmsg_detail::writePair(entry->counter_file, global, local))
    {
        entry->stored_global = global;
        entry->stored_local = local;
    }
    const int limit = g_fd_limit.load();
    // With a limit of 100, descriptor 99 stays open and queued, while 100 is closed at once and
    // opened anew for the next store.
    if (limit == INT_MAX || fileno(entry->counter_file) < limit)
    {
        entry->counter_stored_at = time(nullptr);
        if (entry->counter_file_node != nullptr)
        {
            mdebug2("Updating rids_node for agent %s.", entry->id);
            // Moving the node instead of adding another keeps an entry in the queue once, in the
            // order of the last store.
            linked_queue_unlink_and_push_node(keys->open_counter_files, entry->counter_file_node);
        }
        else
        {
            mdebug2("Pushing rids_node for agent %s.", entry->id);
            entry->counter_file_node = linked_queue_push_ex(keys->open_counter_files, entry);
        }
    }
    else
    {
        fclose(entry->counter_file);
        entry->counter_file = nullptr;
    }
}

void TV_StoreAllCounters(agent_keystore_t* keys)
{
    if (keys->entries == nullptr || (keys->mode != KEYS_ENCRYPTION && keys->mode != KEYS_DUAL))
    {
        return;
    }
    for (unsigned int i = 0; i < keys->count; ++i)
    {
        agent_keyentry_t* entry = keys->entries[i];
        // StoreCounter takes no lock itself, so this one covers the comparison, the write and the
        // changes to the entry's file fields.
        TV_MutexLock locked(&entry->lock);
        if (newer(entry->global_counter, entry->local_counter, entry->stored_global, entry->stored_local))
        {
            StoreCounter(keys, static_cast<int>(i), entry->global_counter, entry->local_counter);
            entry->received_since_store = 0;
        }
    }
}

void TV_RemoveCounter(const char* id)
{
    char path[257];
    // A path that does not fit is skipped, since its cut form could name a different file.
    if (counterPath(id, path, sizeof path))
    {
        unlink(path);
    }
}
