// The group scan: it builds the merged files the shared-file senders push, and answers
// the control plane which sums an agent's groups have.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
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
#include <shared/shared_file.h>

#include "shared_files_internal.h"

using namespace shared_scan;

namespace
{
kelto_clock_t g_clock = kelto_clock_or_real(nullptr);
} // namespace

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
