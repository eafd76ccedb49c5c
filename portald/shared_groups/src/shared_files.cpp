// The group scan: it builds the merged files the shared-file senders push, and answers
// the control plane which sums an agent's groups have.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <group_name/group_name.h>
#include <kelto_clock/kelto_clock.h>
#include <portald/kdb_link/kdb_link.h>
#include <portald/daemon_config/settings.h>
#include <portald/shared_groups/legacy_sum.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/mutex_op.h>
#include <shared/paths.h>
#include <shared/shared_file.h>

#include "shared_files_internal.h"

using namespace shared_scan;

pthread_mutex_t files_mutex = PTHREAD_MUTEX_INITIALIZER;
TVHash* groups = nullptr;
TVHash* multi_groups = nullptr;

namespace shared_scan
{
std::string g_sharedDir = SHARED_DIR;
std::string g_multigroupsDir = MULTIGROUPS_DIR;
TVHash* m_hash = nullptr;
TVHash* invalid_files = nullptr;
bool g_firstScanDone = false;

TVHash* newTable(void (*free_data)(void*))
{
    TVHash* table = TVHash_Create();
    if (table == nullptr)
    {
        merror_exit("TVHash_Create() failed");
    }
    TVHash_SetFreeData(table, free_data);
    return table;
}

void freeGroup(void* data)
{
    auto* group = static_cast<shared_group_t*>(data);
    if (group != nullptr)
    {
        free(group->name);
        TVHash_Free(group->files);
        free(group);
    }
}

shared_group_t* newGroup(const char* name)
{
    auto* group = static_cast<shared_group_t*>(calloc(1, sizeof(shared_group_t)));
    char* copy = strdup(name);
    if (group == nullptr || copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    group->name = copy;
    return group;
}
} // namespace shared_scan

namespace
{
kelto_clock_t g_clock = kelto_clock_or_real(nullptr);

void freeFileTime(void* data)
{
    auto* entry = static_cast<file_time_t*>(data);
    if (entry != nullptr)
    {
        free(entry->name);
        free(entry);
    }
}
} // namespace

TVHash* shared_scan::newFileTable()
{
    return newTable(freeFileTime);
}

void shared_files_set_dirs(const char* shared_dir, const char* multigroups_dir_path)
{
    g_sharedDir = shared_dir != nullptr ? shared_dir : SHARED_DIR;
    g_multigroupsDir = multigroups_dir_path != nullptr ? multigroups_dir_path : MULTIGROUPS_DIR;
}

const char* shared_files_dir(void)
{
    return g_sharedDir.c_str();
}

const char* multigroups_dir(void)
{
    return g_multigroupsDir.c_str();
}

void shared_files_init(void)
{
    m_hash = newTable(free);
    invalid_files = newTable(free);
    groups = newTable(freeGroup);
    multi_groups = newTable(freeGroup);
}

void shared_files_reset(void)
{
    TVHash_Free(m_hash);
    TVHash_Free(invalid_files);
    TVHash_Free(groups);
    TVHash_Free(multi_groups);
    m_hash = invalid_files = groups = multi_groups = nullptr;
    g_firstScanDone = false;
    legacy_ar_conf_reset();
}

bool shared_hash_is_valid(const char* hash)
{
    if (hash == nullptr || strlen(hash) != 32)
    {
        return false;
    }
    for (const char* c = hash; *c != '\0'; ++c)
    {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
        {
            return false;
        }
    }
    return true;
}

void ftime_add(TVHash* files, const char* name, time_t mtime)
{
    auto* entry = static_cast<file_time_t*>(calloc(1, sizeof(file_time_t)));
    char* copy = strdup(name);
    if (entry == nullptr || copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    entry->name = copy;
    entry->m_time = mtime;
    if (TVHash_Add(files, name, entry) != 2)
    {
        merror("Couldn't add file '%s' to group hash table.", name);
        freeFileTime(entry);
    }
}

bool group_files_changed(TVHash* old_files, TVHash* new_files)
{
    if (old_files == nullptr || new_files == nullptr)
    {
        return old_files != new_files;
    }
    if (old_files->element_count != new_files->element_count)
    {
        return true;
    }
    uint32_t index = 0;
    for (TVHashNode* node = TVHash_Begin(old_files, &index); node != nullptr;
         node = TVHash_Next(old_files, &index, node))
    {
        const auto* before = static_cast<const file_time_t*>(node->data);
        const auto* now = static_cast<const file_time_t*>(TVHash_Get(new_files, node->key));
        if (now == nullptr || now->m_time != before->m_time)
        {
            return true;
        }
    }
    return false;
}

void process_groups(void)
{
    Names names(shared_files_dir());
    if (names.list == nullptr)
    {
        mdebug1("Opening directory: '%s': %s", shared_files_dir(), strerror(errno));
        return;
    }
    for (char** name = names.list; *name != nullptr; ++name)
    {
        if (linkedGroupFolder(*name))
        {
            continue;
        }
        const std::string dir = g_sharedDir + "/" + *name;
        switch (probe_directory(dir.c_str()))
        {
            case 1: continue;
            case 0: mdebug1("Could not open directory '%s'", dir.c_str()); continue;
            default: break;
        }
        auto* group = static_cast<shared_group_t*>(TVHash_Get(groups, *name));
        if (group != nullptr)
        {
            TVHash* old = group->files;
            group->files = nullptr;
            c_group(*name, &group->files, group->merged_sum, shared_files_dir(), 0, 0);
            if (group_files_changed(old, group->files))
            {
                if (portald_options.merge_shared)
                {
                    TVHash_Free(group->files);
                    group->files = nullptr;
                    c_group(*name, &group->files, group->merged_sum, shared_files_dir(), 1, 0);
                }
                group->changed = 1;
                mdebug2("Group '%s' has changed.", *name);
            }
            else
            {
                group->changed = 0;
            }
            TVHash_Free(old);
        }
        else
        {
            group = newGroup(*name);
            if (TVHash_Add(groups, *name, group) != 2)
            {
                merror("Couldn't add group '%s' to hash table 'groups'", *name);
                freeGroup(group);
                continue;
            }
            c_group(*name, &group->files, group->merged_sum, shared_files_dir(), portald_options.merge_shared, 0);
            group->changed = 1;
        }
        refresh_legacy_merged_sum(group, shared_files_dir(), *name);
        group->present = 1;
    }
}

void process_deleted_groups(void)
{
    uint32_t index = 0;
    TVHashNode* node = TVHash_Begin(groups, &index);
    while (node != nullptr)
    {
        TVHashNode* next = TVHash_Next(groups, &index, node);
        auto* group = static_cast<shared_group_t*>(node->data);
        if (!group->present)
        {
            freeGroup(TVHash_Delete(groups, node->key));
        }
        else
        {
            group->changed = 0;
            group->present = 0;
        }
        node = next;
    }
}

void c_files(int initial)
{
    mdebug2("Updating shared files.");
    // The database is asked before the groups mutex is taken: the control worker waits for it.
    int sock = -1;
    cJSON* multigroups = rem_kdb_open(&sock) ? kdb_get_distinct_agent_groups(&sock) : nullptr;
    kdbc_close(&sock);
    {
        TV_MutexLock locked(&files_mutex);
        refresh_legacy_ar_conf(shared_files_dir());
        process_groups();
        process_multi_groups(multigroups);
        process_deleted_groups();
        process_deleted_multi_groups(initial);
    }
    g_firstScanDone = true;
    mdebug2("End updating shared files.");
}

void* shared_files_reload_thread(void* unused)
{
    (void)unused;
    time_t last = g_clock.now();
    for (;;)
    {
        g_clock.pause_ms(1000);
        const time_t now = g_clock.now();
        if (now - last >= portald_options.shared_reload)
        {
            c_files(0);
            last = now;
        }
    }
    return nullptr;
}

int shared_group_sums(const char* group, char* merged_sum, char* legacy_sum)
{
    TV_MutexLock locked(&files_mutex);
    const shared_group_t* record = nullptr;
    if (groups != nullptr)
    {
        record = static_cast<const shared_group_t*>(TVHash_Get(groups, group));
    }
    if (record == nullptr && multi_groups != nullptr)
    {
        record = static_cast<const shared_group_t*>(TVHash_Get(multi_groups, group));
    }
    if (record == nullptr)
    {
        return -1;
    }
    if (record->merged_sum[0] == '\0')
    {
        return 0;
    }
    memcpy(merged_sum, record->merged_sum, 33);
    memcpy(legacy_sum, record->legacy_sum, 33);
    return 1;
}

bool shared_group_merged_path(const char* group, char* path, size_t size)
{
    int written = 0;
    if (strchr(group, ',') != nullptr)
    {
        if (!listIsValid(group))
        {
            return false;
        }
        char hash[33];
        multigroupHash(group, hash);
        written = snprintf(path, size, "%s/%s/%s", multigroups_dir(), hash, SHARED_FILE_NAME);
    }
    else
    {
        if (w_group_name_follows_rule(group) == 0)
        {
            return false;
        }
        written = snprintf(path, size, "%s/%s/%s", shared_files_dir(), group, SHARED_FILE_NAME);
    }
    return written > 0 && static_cast<size_t>(written) < size;
}
