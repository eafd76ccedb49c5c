// The agent metadata cache, filled by the control queue from control messages and
// read by the dispatcher for each body's header line and by the task delivery's
// version check.
#include <portald/agent_status/agent_meta.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/hash_op.h>
#include <shared/rwlock_op.h>

namespace
{
// Keeps one owned record per agent id in a hash table behind a read-write lock and gives readers
// deep copies. agent_meta_from_agent_info() builds a record, agent_meta_upsert() puts it in place
// of the cached one, and agent_meta_set_groups() replaces just the group list.
// agent_meta_mark_shutdown() only raises a flag; the cleanup, which a thread repeats after
// five-second sleeps, removes flagged records once their events are drained and others once they
// are too old. agent_metadata_init() must run first: until then the functions that use the table
// return -1 or do nothing.
TVHash* g_cache = nullptr;
// Held for writing by whatever changes the table or a record in it, and for reading while a
// snapshot is copied. A pointer got from the table is good only while the lock is held.
rwlock_t g_lock;
time_t (*g_clock)(void) = kelto_clock_real()->now;

time_t now()
{
    return g_clock();
}

// Null stays null, which in a record means unknown. Callers don't test for a failed allocation, as
// that ends in merror_exit.
char* copy(const char* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    char* out = strdup(text);
    if (out == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return out;
}

// An empty list is a null pointer, in step with group_count 0. The array and each name are
// separate allocations, which freeGroups() releases given the same count.
char** copyGroups(char* const* groups, size_t count)
{
    if (count == 0)
    {
        return nullptr;
    }
    auto** out = static_cast<char**>(calloc(count, sizeof(char*)));
    if (out == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = copy(groups[i]);
    }
    return out;
}

void freeGroups(char** groups, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        free(groups[i]);
    }
    free(groups);
}

// An update carries what its message told (a start-up tells no operating system): the rest
// stays as cached. Moved, so that freeing the old record frees none of it.
void keepWhatIsMissing(agent_meta_t& update, agent_meta_t& cached)
{
    // A text in the update wins; a null one takes over the cached pointer. An update with version
    // "5.1" and no hostname, over a cached "5.0" on "web1", ends as "5.1" on "web1".
    for (auto field : {&agent_meta_t::name, &agent_meta_t::version, &agent_meta_t::os_name, &agent_meta_t::os_version,
                       &agent_meta_t::os_platform, &agent_meta_t::os_type, &agent_meta_t::architecture,
                       &agent_meta_t::hostname})
    {
        if (update.*field == nullptr)
        {
            update.*field = cached.*field;
            cached.*field = nullptr;
        }
    }
    // Pointer and count move together. shutdown_pending is not carried over, so a fresh record
    // lifts the mark from an agent that has come back.
    if (update.group_count == 0 && cached.group_count > 0)
    {
        update.groups = cached.groups;
        update.group_count = cached.group_count;
        cached.groups = nullptr;
        cached.group_count = 0;
    }
}

void freeRecord(void* meta)
{
    agent_meta_free(static_cast<agent_meta_t*>(meta));
}
} // namespace

void agent_metadata_init(void)
{
    g_cache = TVHash_Create();
    if (g_cache == nullptr)
    {
        merror_exit("agent_meta_map create failed");
    }
    if (TVHash_setSize(g_cache, 2048) == 0)
    {
        merror_exit("agent_meta_map set size failed");
    }
    // Lets the table release records by itself; those taken out with TVHash_Delete are freed by
    // the code that took them.
    TVHash_SetFreeData(g_cache, freeRecord);
    rwlock_init(&g_lock);
}

// The record belongs to the caller until agent_meta_upsert() succeeds. Its zeroed memory leaves
// the shutdown mark at 0, the groups empty and, when osd is null, the host texts unknown.
agent_meta_t* agent_meta_from_agent_info(const char* agent_id, const char* name, const agent_info_data_t* info)
{
    if (info == nullptr)
    {
        return nullptr;
    }
    auto* meta = static_cast<agent_meta_t*>(calloc(1, sizeof(agent_meta_t)));
    if (meta == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // The number loses leading zeros, "007" becoming 7; the table is keyed by the id text instead.
    meta->agent_id = agent_id != nullptr ? atoi(agent_id) : 0;
    meta->name = copy(name);
    meta->version = copy(info->version);
    if (const agent_os_data_t* os = info->osd)
    {
        meta->os_name = copy(os->os_name);
        meta->os_version = copy(os->os_version);
        meta->os_platform = copy(os->os_platform);
        meta->os_type = copy(os->os_type);
        meta->architecture = copy(os->os_arch);
        meta->hostname = copy(os->hostname);
    }
    return meta;
}

int agent_meta_upsert(const char* agent_id, agent_meta_t* meta)
{
    if (g_cache == nullptr || agent_id == nullptr || meta == nullptr)
    {
        return -1;
    }
    agent_meta_t* old = nullptr;
    int result = -1;
    rwlock_lock_write(&g_lock);
    // Set here whatever the caller put in, as expiry counts from the moment of storing.
    meta->last_update = now();
    // The old record leaves the table before the new one is added under the same key. It comes
    // back unfreed, so its texts can still be moved.
    old = static_cast<agent_meta_t*>(TVHash_Delete(g_cache, agent_id));
    if (old != nullptr)
    {
        keepWhatIsMissing(*meta, *old);
    }
    // Only 2 means added. On any other result the record, with the texts moved into it, is still
    // the caller's to free.
    result = TVHash_Add(g_cache, agent_id, meta) == 2 ? 0 : -1;
    rwlock_unlock(&g_lock);
    // Done after the unlock to keep the lock short; a first update has no old record, and null is
    // accepted.
    agent_meta_free(old);
    return result;
}

// Replaces the whole list, with an empty one too, and leaves last_update alone, so a group change
// does not prolong a silent agent's stay.
int agent_meta_set_groups(const char* agent_id, const char* groups)
{
    std::vector<std::string> names;
    if (groups != nullptr)
    {
        std::string list = groups;
        size_t start = 0;
        // Empty names are dropped: "a,,b" gives "a" at 0 to 1, nothing at 2, then "b" at 3 to 4.
        // The step past the last comma or the end finishes the loop.
        while (start <= list.size())
        {
            const size_t comma = std::min(list.find(',', start), list.size());
            if (comma > start)
            {
                names.push_back(list.substr(start, comma - start));
            }
            start = comma + 1;
        }
    }
    std::vector<char*> pointers;
    for (std::string& name : names)
    {
        pointers.push_back(name.data());
    }
    // Copied before the lock is taken, so that only the swap happens under it; each early return
    // must free this copy.
    char** copied = copyGroups(pointers.data(), pointers.size());
    if (g_cache == nullptr)
    {
        freeGroups(copied, names.size());
        return -1;
    }
    rwlock_lock_write(&g_lock);
    auto* meta = static_cast<agent_meta_t*>(TVHash_Get(g_cache, agent_id));
    if (meta == nullptr)
    {
        rwlock_unlock(&g_lock);
        freeGroups(copied, names.size());
        return -1;
    }
    freeGroups(meta->groups, meta->group_count);
    meta->groups = copied;
    meta->group_count = names.size();
    rwlock_unlock(&g_lock);
    return 0;
}

int agent_meta_snapshot_str(const char* agent_id, agent_meta_t* out)
{
    // Zeroed first, so that agent_meta_clear() may be called on out after a failure too.
    memset(out, 0, sizeof(*out));
    if (g_cache == nullptr || agent_id == nullptr)
    {
        return -1;
    }
    rwlock_lock_read(&g_lock);
    const auto* meta = static_cast<const agent_meta_t*>(TVHash_Get(g_cache, agent_id));
    if (meta == nullptr)
    {
        rwlock_unlock(&g_lock);
        return -1;
    }
    // Copied while the read lock is held, since an upsert may free the record as soon as it is
    // released.
    out->agent_id = meta->agent_id;
    out->name = copy(meta->name);
    out->version = copy(meta->version);
    out->os_name = copy(meta->os_name);
    out->os_version = copy(meta->os_version);
    out->os_platform = copy(meta->os_platform);
    out->os_type = copy(meta->os_type);
    out->architecture = copy(meta->architecture);
    out->hostname = copy(meta->hostname);
    out->groups = copyGroups(meta->groups, meta->group_count);
    out->group_count = meta->group_count;
    out->last_update = meta->last_update;
    out->shutdown_pending = meta->shutdown_pending;
    rwlock_unlock(&g_lock);
    return 0;
}

void agent_meta_mark_shutdown(const char* agent_id)
{
    if (g_cache == nullptr)
    {
        return;
    }
    rwlock_lock_write(&g_lock);
    if (auto* meta = static_cast<agent_meta_t*>(TVHash_Get(g_cache, agent_id)))
    {
        meta->shutdown_pending = 1;
        mdebug2("Marked agent ID '%s' for metadata cleanup after queue drain", agent_id);
    }
    rwlock_unlock(&g_lock);
}

void agent_meta_cleanup_expired(int expiry, batch_queue* event_queue)
{
    // An expiry of 0 or less turns off the whole cleanup, that of shut-down agents included.
    if (expiry <= 0 || g_cache == nullptr)
    {
        return;
    }
    size_t expired = 0;
    size_t shutdowns = 0;
    rwlock_lock_write(&g_lock);
    const time_t current = now();
    uint32_t index = 0;
    TVHashNode* node = TVHash_Begin(g_cache, &index);
    while (node != nullptr)
    {
        auto* meta = static_cast<agent_meta_t*>(node->data);
        bool remove = false;
        // A flagged agent with queued events stays even past the expiry, so that their headers
        // still find its metadata. Without a queue to ask, it ages out as the others do.
        if (meta->shutdown_pending && event_queue != nullptr)
        {
            const size_t pending = batch_queue_agent_size(event_queue, node->key);
            if (pending > 0)
            {
                mdebug2("Agent ID '%s' has %zu pending events, waiting before cleanup", node->key, pending);
            }
            else
            {
                remove = true;
                ++shutdowns;
            }
        }
        else if (current - meta->last_update > expiry)
        {
            // Strictly older: with an expiry of 60 and a last update at 1000, the record stays at
            // 1060 and goes at 1061.
            remove = true;
            ++expired;
        }
        if (!remove)
        {
            node = TVHash_Next(g_cache, &index, node);
            continue;
        }
        // The key belongs to the node that is about to be deleted, so the id is copied and the
        // walk moves on before the deletion.
        char id[64];
        snprintf(id, sizeof id, "%.63s", node->key);
        node = TVHash_Next(g_cache, &index, node);
        auto* removed = static_cast<agent_meta_t*>(TVHash_Delete(g_cache, id));
        if (removed != nullptr && removed->shutdown_pending)
        {
            mdebug2("Cleaned up metadata cache for shutdown agent ID '%s' (queue drained)", id);
        }
        else
        {
            mdebug2("Cleaned up expired metadata cache for agent ID '%s'", id);
        }
        agent_meta_free(removed);
    }
    rwlock_unlock(&g_lock);
    if (expired > 0)
    {
        mdebug1("Agent metadata cache cleanup: removed %zu expired entries", expired);
    }
    if (shutdowns > 0)
    {
        mdebug1("Agent metadata cache cleanup: removed %zu shutdown entries", shutdowns);
    }
}

void* agent_meta_cleanup_thread(void* event_queue)
{
    mdebug1("Agent metadata cache cleanup thread started");
    for (;;)
    {
        sleep(5);
        agent_meta_cleanup_expired(portald_options.enrich_cache_expire_time, static_cast<batch_queue*>(event_queue));
    }
    return nullptr;
}

void agent_meta_clear(agent_meta_t* meta)
{
    if (meta == nullptr)
    {
        return;
    }
    for (char* text : {meta->name, meta->version, meta->os_name, meta->os_version, meta->os_platform, meta->os_type,
                       meta->architecture, meta->hostname})
    {
        free(text);
    }
    freeGroups(meta->groups, meta->group_count);
    // A second clear then finds only nulls. The struct itself is not freed, as a snapshot's is the
    // caller's own.
    memset(meta, 0, sizeof(*meta));
}

void agent_meta_free(agent_meta_t* meta)
{
    agent_meta_clear(meta);
    free(meta);
}

void TEST_agent_meta_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock).now;
}
