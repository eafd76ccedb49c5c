// The process-wide pool of database handles and their making; taking a handle locks it.
#include <kelto_db/kdb_db.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include <shared/debug_op.h>
#include <sqlite3.h>

namespace
{
struct kdb_pool_t
{
    // Guarded by mutex. The map owns its handles: an entry stays, even while nobody uses it, until
    // kdb_pool_clean frees it.
    std::map<std::string, kdb_t*> nodes;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Changed together with nodes under the mutex, but atomic so that kdb_pool_size can read it
    // without locking.
    std::atomic<int> size {0};
};

// Null until kdb_pool_init has run, which must come before a handle is taken, the keys are listed
// or the pool is cleaned, since these dereference it.
kdb_pool_t* g_pool = nullptr;

void lock(pthread_mutex_t* mutex)
{
    const int result = pthread_mutex_lock(mutex);
    if (result != 0)
    {
        merror_exit("At pthread_mutex_lock(): %s", strerror(result));
    }
}

void unlock(pthread_mutex_t* mutex)
{
    const int result = pthread_mutex_unlock(mutex);
    if (result != 0)
    {
        merror_exit("At pthread_mutex_unlock(): %s", strerror(result));
    }
}
} // namespace

kdb_t* kdb_init(const char* name)
{
    kdb_t* kdb = new (std::nothrow) kdb_t();
    char* id = name ? strdup(name) : nullptr;
    if (!kdb || !id)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    kdb->id = id;
    kdb->peer = -1;
    const int result = pthread_mutex_init(&kdb->mutex, nullptr);
    if (result != 0)
    {
        merror_exit("At pthread_mutex_init(): %s", strerror(result));
    }
    kdb->enabled = true;
    return kdb;
}

// Frees the id, the mutex and the object, but does not close an open db. Nobody may hold or wait
// for the mutex any more; kdb_pool_clean ensures both by picking handles with no references and a
// null db.
void kdb_destroy(kdb_t* kdb)
{
    if (!kdb)
    {
        return;
    }
    free(kdb->id);
    const int result = pthread_mutex_destroy(&kdb->mutex);
    if (result != 0)
    {
        merror("At pthread_mutex_destroy(): %s", strerror(result));
    }
    delete kdb;
}

void kdb_pool_init(void)
{
    if (g_pool)
    {
        return;
    }
    g_pool = new kdb_pool_t();
}

// Returns the handle locked and counted, or null when the name is absent and create is false. Each
// non-null result must be given back through kdb_pool_leave or kdb_pool_leave_unused. The lookup
// and the insertion share one hold of the pool mutex, so two workers asking for a new name get the
// same handle.
static kdb_t* take(const char* name, bool create)
{
    lock(&g_pool->mutex);
    kdb_t* kdb = nullptr;
    auto found = g_pool->nodes.find(name);
    if (found != g_pool->nodes.end())
    {
        kdb = found->second;
    }
    else if (create)
    {
        kdb = kdb_init(name);
        g_pool->nodes.emplace(name, kdb);
        g_pool->size.fetch_add(1);
    }
    if (kdb)
    {
        // Counted before the pool mutex is released: between here and the lock below, the
        // reference is what keeps kdb_pool_clean from freeing the handle.
        kdb->refcount.fetch_add(1);
    }
    unlock(&g_pool->mutex);
    if (kdb)
    {
        // Taken after the pool mutex is released, so waiting for a busy handle does not hold up
        // workers that want other names.
        lock(&kdb->mutex);
    }
    return kdb;
}

kdb_t* kdb_pool_get(const char* name)
{
    return take(name, false);
}

kdb_t* kdb_pool_get_or_create(const char* name)
{
    return take(name, true);
}

// Gives the handle back without touching its last-use time.
void kdb_pool_leave_unused(kdb_t* kdb)
{
    if (!kdb)
    {
        return;
    }
    // The mutex goes before the reference. In the other order the count could reach 0 and
    // kdb_pool_clean could destroy a mutex that is still locked.
    unlock(&kdb->mutex);
    lock(&g_pool->mutex);
    kdb->refcount.fetch_sub(1);
    unlock(&g_pool->mutex);
}

void kdb_pool_leave(kdb_t* kdb)
{
    if (!kdb)
    {
        return;
    }
    // Stamped while still held, so a later user's stamp is never overwritten.
    kdb->last.store(kdb_now());
    kdb_pool_leave_unused(kdb);
}

// The names are copies in the map's sorted order, ended by a null pointer; the caller frees each
// string and the array. It is a snapshot: a name may have left the pool by the time it is used, so
// kdb_pool_get can return null for it.
char** kdb_pool_keys(void)
{
    lock(&g_pool->mutex);
    char** keys = static_cast<char**>(calloc(g_pool->nodes.size() + 1, sizeof(char*)));
    if (!keys)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    size_t index = 0;
    for (const auto& node : g_pool->nodes)
    {
        keys[index] = strdup(node.first.c_str());
        if (!keys[index++])
        {
            merror_exit(MEM_ERROR, errno, strerror(errno));
        }
    }
    unlock(&g_pool->mutex);
    return keys;
}

void kdb_pool_clean(void)
{
    lock(&g_pool->mutex);
    for (auto node = g_pool->nodes.begin(); node != g_pool->nodes.end();)
    {
        kdb_t* kdb = node->second;
        if (!kdb)
        {
            merror("Null node found when cleaning database files. This is a bug.");
            ++node;
            continue;
        }
        // The count rises and falls under the pool mutex held here, so 0 means that nobody holds
        // the handle or waits for it. With one worker inside and one waiting it is 2, and still 1
        // after the first leaves. A handle with an open db stays even when unused.
        if (kdb->refcount.load() == 0 && !kdb->db)
        {
            kdb_destroy(kdb);
            // erase returns the following node, so the loop must not advance again.
            node = g_pool->nodes.erase(node);
            g_pool->size.fetch_sub(1);
            continue;
        }
        ++node;
    }
    unlock(&g_pool->mutex);
}

int kdb_pool_size(void)
{
    return g_pool ? g_pool->size.load() : 0;
}
