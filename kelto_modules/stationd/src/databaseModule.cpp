// The database module: client.keys and shared/ groups synced into the database daemon.
#include <stationd/databaseModule.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <shared/debug_op.h>
#include <shared/option_table.h>
#include <shared/hash_op.h>
#include <shared/ip_op.h>
#include <shared/paths.h>
#include <shared/pthreads_op.h>
#include <shared/queue_op.h>
#include <shared/rbtree_op.h>
#include <shared/string_op.h>
#include <shared/time_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_crypto/keystore.h>
#include <tv_crypto/secure_msg.h>

char KM_FULL_PASS[] = "";

namespace
{
constexpr const char* kSection = "kelto_database";
// The last column is the place in the dump.
const w_option kOptions[] = {
    W_OPTION_FORM(km_database_t, sync_agents, 0, 1, 1, 1, W_OPTION_YES_NO),
    W_OPTION_FORM(km_database_t, real_time, 0, 1, 1, 2, W_OPTION_YES_NO),
    W_OPTION(km_database_t, interval, 0, 86400, 60, 3),
    W_OPTION(km_database_t, max_queued_events, 0, 2147483647, 0, 4),
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
constexpr size_t kDefaultQueue = 16384;
constexpr size_t kPathMax = 4096;
constexpr const char* kMaxQueuedEvents = "/proc/sys/fs/inotify/max_queued_events";

std::string g_sharedDir = SHARED_DIR;
int g_worker = 0;
int g_sock = -1;
TVHash* g_paths = nullptr;
circular_queue* g_queue = nullptr;
bool g_lost = false; // under g_lock
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_available = PTHREAD_COND_INITIALIZER;
int g_inotify = -1;
int g_wdAgents = -1;
int g_wdShared = -1;

void lock()
{
    if (const int rc = pthread_mutex_lock(&g_lock); rc != 0)
    {
        merror_exit("At pthread_mutex_lock(): %s", strerror(rc));
    }
}

void unlock()
{
    if (const int rc = pthread_mutex_unlock(&g_lock); rc != 0)
    {
        merror_exit("At pthread_mutex_unlock(): %s", strerror(rc));
    }
}

double clockMs(clock_t since)
{
    return static_cast<double>(clock() - since) * 1000.0 / CLOCKS_PER_SEC;
}

std::string keysDir()
{
    const std::string file = TV_GetKeysFile();
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

void syncKeysWithKdb(agent_keystore_t* keys)
{
    rbtree* ids = kdb_get_all_agents_rbtree(&g_sock);
    if (ids == nullptr)
    {
        mterror(KM_DATABASE_TAG, "Couldn't synchronize the keystore with the DB.");
        return;
    }
    for (unsigned int i = 0; i < keys->count; ++i)
    {
        const agent_keyentry_t* entry = keys->entries[i];
        const int id = atoi(entry->id);
        if (id == 0 || rbtree_get(ids, entry->id) != nullptr)
        {
            continue;
        }
        mtdebug2(KM_DATABASE_TAG, "Synchronizing agent %s '%s'.", entry->id, entry->name);
        char address[46];
        const char* registered = TV_FormatIPWithPrefix(entry->address, address, sizeof address) == 0
                                     ? address
                                     : entry->address->ip;
        const int keep_date = get_agent_date_added(id) > 0 ? 1 : 0;
        if (kdb_insert_agent(id, entry->name, nullptr, registered, entry->raw_key, nullptr, nullptr, keep_date,
                             &g_sock) != 0)
        {
            mtdebug1(KM_DATABASE_TAG, "Couldn't insert agent '%s' in the database.", entry->id);
        }
    }
    char** known = rbtree_keys(ids);
    // A key file holding no agent is far likelier missing or cut short than every agent removed.
    if (keys->count == 0 && keys->kept_line_count == 0)
    {
        size_t kept = 0;
        for (char** id = known; id != nullptr && *id != nullptr; ++id)
        {
            kept += atoi(*id) != 0 ? 1 : 0;
        }
        if (kept > 0)
        {
            mtwarn(KM_DATABASE_TAG,
                   "The agent key file holds no agent; %zu agents kept in the database without removal.", kept);
        }
    }
    else
    {
        for (char** id = known; id != nullptr && *id != nullptr; ++id)
        {
            const int number = atoi(*id);
            if (number == 0 || TV_FindKeyById(keys, *id) >= 0 || TV_KeysIdOrNameTaken(keys, *id, nullptr) != 0)
            {
                continue;
            }
            if (kdb_remove_agent(number, &g_sock) != 0)
            {
                mtdebug1(KM_DATABASE_TAG, "Couldn't remove agent '%s' from the database.", *id);
                continue;
            }
            TV_RemoveCounter(*id);
            TV_RemoveAgentTimestamp(*id);
        }
    }
    w_strarray_free(known);
    rbtree_destroy(ids);
}

void syncSharedGroup(const char* name)
{
    const clock_t started = clock();
    const std::string path = g_sharedDir + "/" + name;
    if (DIR* dir = opendir(path.c_str()))
    {
        if (kdb_find_group(name, &g_sock) <= 0)
        {
            kdb_insert_group(name, &g_sock);
        }
        closedir(dir);
    }
    else
    {
        if (errno == ENOENT)
        {
            mtdebug2(KM_DATABASE_TAG, "Group directory '%s' no longer exists, removing group '%s' from the database.",
                     path.c_str(), name);
        }
        else if (errno == ENOTDIR)
        {
            mtdebug2(KM_DATABASE_TAG, "'%s' is not a group directory, removing group '%s' from the database.",
                     path.c_str(), name);
        }
        else
        {
            mtwarn(KM_DATABASE_TAG,
                   "Couldn't open directory '%s' to check group '%s': [(%d)-(%s)]. This is not a confirmed deletion, "
                   "but a 'delete-group' will be sent anyway.",
                   path.c_str(), name, errno, strerror(errno));
        }
        kdb_remove_group_db(name, &g_sock);
    }
    mtdebug2(KM_DATABASE_TAG, "km_sync_shared_group(): %.3f ms.", clockMs(started));
}

void fullPass()
{
    if (g_worker != 0)
    {
        km_sync_agents();
    }
    kdb_update_groups(g_sharedDir.c_str(), &g_sock);
}

void handleEvent(const inotify_event* event, const std::string& keysDirectory, const std::string& keysName)
{
    const char* name = event->len > 0 ? event->name : "";
    mtdebug2(KM_DATABASE_TAG, "inotify: name='%s', mask='%u', wd='%d'", name, event->mask, event->wd);
    if ((event->mask & IN_Q_OVERFLOW) != 0)
    {
        mterror(KM_DATABASE_TAG, "Inotify event queue overflowed.");
        km_inotify_lost();
        return;
    }
    std::string directory;
    if (event->wd == g_wdAgents)
    {
        if (keysName != name)
        {
            return;
        }
        directory = keysDirectory;
    }
    else if (event->wd == g_wdShared)
    {
        directory = g_sharedDir;
    }
    else
    {
        mterror(KM_DATABASE_TAG, "Unknown watch descriptor '%d', mask='%u'.", event->wd, event->mask);
        return;
    }
    if (name[0] == '.')
    {
        struct stat st {};
        const std::string path = directory + "/" + name;
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            mtdebug2(KM_DATABASE_TAG, "Discarding hidden file.");
            return;
        }
    }
    km_inotify_push(directory.c_str(), name);
}

void* inotifyReader(void*)
{
    const std::string file = TV_GetKeysFile();
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
    {
        km_critical(KM_DATABASE_TAG, "Couldn't decode keys file path '%s'.", file.c_str());
    }
    const std::string directory = file.substr(0, slash);
    const std::string name = file.substr(slash + 1);
    // Room for many events per read; each is taken whole or not at all by the kernel.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;)
    {
        mtdebug1(KM_DATABASE_TAG, "Waiting for event notification...");
        const ssize_t got = read(g_inotify, buffer, sizeof buffer);
        if (got <= 0)
        {
            if (got < 0 && errno != EAGAIN && errno != EINTR)
            {
                mterror(KM_DATABASE_TAG, "read(): %s.", strerror(errno));
            }
            continue;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const ssize_t next = at + static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (next > got)
            {
                mterror(KM_DATABASE_TAG, "Inotify event too large (%u)", event->len);
                break;
            }
            handleEvent(event, directory, name);
            at = next;
        }
    }
    return nullptr;
}

void inotifySetup(const km_database_t* settings)
{
    km_inotify_queue_init(settings);
    if (settings->max_queued_events != 0)
    {
        if (FILE* fp = fopen(kMaxQueuedEvents, "r"))
        {
            int system = -1;
            if (fscanf(fp, "%d", &system) == 1 && system >= 0 && system < settings->max_queued_events)
            {
                mtwarn(KM_DATABASE_TAG,
                       "The system inotify queued events limit is '%d', below the configured value '%d'. Update '%s' "
                       "through the operating system.",
                       system, settings->max_queued_events, kMaxQueuedEvents);
            }
            fclose(fp);
        }
        else
        {
            mterror(KM_DATABASE_TAG, "(1103): Could not open file '%s' due to [(%d)-(%s)].", kMaxQueuedEvents, errno,
                    strerror(errno));
        }
    }
    g_inotify = inotify_init1(IN_CLOEXEC);
    if (g_inotify < 0)
    {
        km_critical(KM_DATABASE_TAG, "Couldn't init inotify: %s.", strerror(errno));
    }
    // The reader lives until the process ends.
    if (CreateThread(inotifyReader, nullptr) != 1)
    {
        km_critical(KM_DATABASE_TAG, "(1109): Unable to create new pthread.");
    }
    g_wdAgents = inotify_add_watch(g_inotify, keysDir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (g_wdAgents < 0)
    {
        mterror(KM_DATABASE_TAG, "Couldn't watch client.keys file: %s.", strerror(errno));
    }
    mtdebug2(KM_DATABASE_TAG, "wd_agents='%d'", g_wdAgents);
    g_wdShared = inotify_add_watch(g_inotify, g_sharedDir.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    if (g_wdShared < 0)
    {
        mterror(KM_DATABASE_TAG, "Couldn't watch the shared groups directory: %s.", strerror(errno));
    }
    mtdebug2(KM_DATABASE_TAG, "wd_shared_groups='%d'", g_wdShared);
}

void checkAgentsByInterval(const km_database_t* settings)
{
    time_t seenMtime = 0;
    ino_t seenInode = 0;
    km_sleep_interruptible(static_cast<unsigned int>(settings->interval));
    while (km_shutdown_flag.load() == 0)
    {
        const time_t started = time(nullptr);
        const clock_t cpu = clock();
        timespec wall {};
        w_gettime(&wall);
        struct stat st {};
        if (stat(TV_GetKeysFile(), &st) != 0)
        {
            mterror(KM_DATABASE_TAG, "Couldn't get client.keys stat: %s.", strerror(errno));
        }
        else if (st.st_mtime != seenMtime || st.st_ino != seenInode)
        {
            if (g_worker != 0)
            {
                km_sync_agents();
            }
            seenMtime = st.st_mtime;
            seenInode = st.st_ino;
        }
        kdb_update_groups(g_sharedDir.c_str(), &g_sock);
        timespec end {};
        w_gettime(&end);
        w_timespec_sub(&end, &wall);
        mtdebug1(KM_DATABASE_TAG, "Cycle completed: %.3lf ms (%.3f clock ms).",
                 end.tv_sec * 1000.0 + end.tv_nsec / 1000000.0, clockMs(cpu));
        const time_t deadline = started + settings->interval;
        const time_t now = time(nullptr);
        if (now > deadline)
        {
            mtwarn(KM_DATABASE_TAG, "Time interval exceeded by %lld seconds.", static_cast<long long>(now - deadline));
        }
        else
        {
            km_sleep_interruptible(static_cast<unsigned int>(deadline - now));
        }
    }
}

void* databaseMain(void* data)
{
    const auto* settings = static_cast<const km_database_t*>(data);
    mtinfo(KM_DATABASE_TAG, "Started (pid: %d).", getpid());
    g_worker = cluster_is_worker_node();
    // Watches first: a change made during the first pass is then queued, not lost.
    if (settings->real_time)
    {
        inotifySetup(settings);
    }
    km_sync_agents();
    kdb_update_groups(g_sharedDir.c_str(), &g_sock);
    if (settings->real_time)
    {
        const std::string keysFile = TV_GetKeysFile();
        while (km_shutdown_flag.load() == 0)
        {
            char* path = km_inotify_pop();
            if (path == nullptr)
            {
                break;
            }
            if (path == KM_FULL_PASS)
            {
                fullPass();
                continue;
            }
            if (keysFile == path)
            {
                if (g_worker != 0)
                {
                    km_sync_agents();
                }
            }
            else if (char* slash = strrchr(path, '/'))
            {
                *slash = '\0';
                km_sync_file(path, slash + 1);
            }
            else
            {
                mterror(KM_DATABASE_TAG, "Couldn't extract file name from '%s'", path);
            }
            free(path);
        }
    }
    else
    {
        checkAgentsByInterval(settings);
    }
    return nullptr;
}

void databaseDestroy(void* data)
{
    free(data);
}

cJSON* databaseDump(const void* data)
{
    const auto* settings = static_cast<const km_database_t*>(data);
    cJSON* root = cJSON_CreateObject();
    cJSON* section = cJSON_AddObjectToObject(root, "database");
    w_dump_options(kOptions, kOptionCount, settings, nullptr, section);
    return root;
}

int databaseStop(void*)
{
    lock();
    if (const int rc = pthread_cond_broadcast(&g_available); rc != 0)
    {
        merror_exit("At pthread_cond_broadcast(): %s", strerror(rc));
    }
    unlock();
    return 0;
}
} // namespace

const km_module_ops_t km_database_ops = {
    "database", databaseMain, databaseDestroy, databaseDump, nullptr, databaseStop, nullptr,
};

km_module_node_t* km_database_read(void)
{
    km_database_t settings {};
    w_read_options(kSection, kOptions, kOptionCount, &settings);
    if (settings.sync_agents == 0)
    {
        return nullptr;
    }
    auto* record = static_cast<km_database_t*>(malloc(sizeof(km_database_t)));
    if (record == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    *record = settings;
    return km_new_module(&km_database_ops, "database", record);
}

void TEST_km_database_set_config_dir(const char* dir)
{
    g_sharedDir = std::string(dir) + std::strrchr(SHARED_DIR, '/');
    TEST_TV_SetKeysFile((std::string(dir) + std::strrchr(KEYS_FILE, '/')).c_str());
}

void km_sync_agents(void)
{
    const clock_t started = clock();
    timespec wall {};
    w_gettime(&wall);
    mtdebug1(KM_DATABASE_TAG, "Synchronizing agents.");
    TV_PassEmptyKeyfile();
    agent_keystore_t keys {};
    TV_ReadKeys(&keys, KEYS_RAW, 1);
    syncKeysWithKdb(&keys);
    TV_FreeKeys(&keys);
    timespec end {};
    w_gettime(&end);
    w_timespec_sub(&end, &wall);
    mtdebug1(KM_DATABASE_TAG, "Agents synchronization completed.");
    mtdebug1(KM_DATABASE_TAG, "km_sync_agents(): %.3f ms (%.3f clock ms).",
             end.tv_sec * 1000.0 + end.tv_nsec / 1000000.0, clockMs(started));
}

void km_sync_file(const char* directory, const char* name)
{
    mtdebug2(KM_DATABASE_TAG, "Synchronizing file '%s/%s'", directory, name);
    if (strlen(directory) + 1 + strlen(name) > kPathMax - 1)
    {
        mterror(KM_DATABASE_TAG, "At km_sync_file(): Path '%s/%s' exceeded length limit.", directory, name);
        return;
    }
    if (g_sharedDir != directory)
    {
        mterror(KM_DATABASE_TAG, "Directory name '%s' not recognized.", directory);
        return;
    }
    syncSharedGroup(name);
}

void km_inotify_queue_init(const km_database_t* settings)
{
    g_paths = TVHash_Create();
    if (g_paths == nullptr)
    {
        merror_exit("At km_inotify_setup(): TVHash_Create()");
    }
    const size_t capacity =
        settings->max_queued_events != 0 ? static_cast<size_t>(settings->max_queued_events) : kDefaultQueue;
    g_queue = queue_init(capacity);
    if (g_queue == nullptr)
    {
        merror_exit("At km_inotify_setup(): queue_init()");
    }
    g_lost = false;
}

void km_inotify_lost(void)
{
    lock();
    g_lost = true;
    pthread_cond_signal(&g_available);
    unlock();
}

void km_inotify_push(const char* directory, const char* name)
{
    char path[kPathMax + 1];
    if (snprintf(path, sizeof path, "%s/%s", directory, name) >= static_cast<int>(sizeof path))
    {
        mterror(KM_DATABASE_TAG, "At km_inotify_push(): Path too long: '%s'/'%s'", directory, name);
        return;
    }
    lock();
    if (queue_full(g_queue))
    {
        mterror(KM_DATABASE_TAG, "Internal queue is full (%zu).", static_cast<size_t>(g_queue->size));
        g_lost = true;
        pthread_cond_signal(&g_available);
        unlock();
        return;
    }
    const int added = TVHash_Add(g_paths, path, nullptr);
    if (added == 1)
    {
        mtdebug2(KM_DATABASE_TAG, "Adding '%s': file already exists at path table.", path);
    }
    else if (added == 2)
    {
        mtdebug2(KM_DATABASE_TAG, "Adding '%s' to path table.", path);
        char* copy = strdup(path);
        if (copy == nullptr || queue_push(g_queue, copy) != 0)
        {
            mterror(KM_DATABASE_TAG, "Couldn't insert key into queue.");
            free(copy);
        }
        else if (const int rc = pthread_cond_signal(&g_available); rc != 0)
        {
            merror_exit("At pthread_cond_signal(): %s", strerror(rc));
        }
    }
    else
    {
        mterror(KM_DATABASE_TAG, "Couldn't insert key into table.");
    }
    unlock();
}

char* km_inotify_pop(void)
{
    lock();
    while (queue_empty(g_queue) && !g_lost && km_shutdown_flag.load() == 0)
    {
        if (const int rc = pthread_cond_wait(&g_available, &g_lock); rc != 0)
        {
            merror_exit("At pthread_cond_wait(): %s", strerror(rc));
        }
    }
    if (km_shutdown_flag.load() != 0)
    {
        unlock();
        return nullptr;
    }
    if (g_lost)
    {
        // The whole pass covers every path still queued.
        g_lost = false;
        while (char* pending = static_cast<char*>(queue_pop(g_queue)))
        {
            TVHash_Delete(g_paths, pending);
            free(pending);
        }
        unlock();
        return KM_FULL_PASS;
    }
    char* path = static_cast<char*>(queue_pop(g_queue));
    TVHash_Delete(g_paths, path);
    unlock();
    mtdebug2(KM_DATABASE_TAG, "Taking '%s' from path table.", path);
    return path;
}
