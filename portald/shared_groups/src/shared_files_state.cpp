// The group scan's state: its folders and tables, the group records and file tables
// they hold, which the scan and its parts (entries, merged files, multigroups) all use.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <portald/shared_groups/legacy_sum.h>
#include <shared/debug_op.h>
#include <shared/paths.h>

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

void TEST_shared_files_set_dirs(const char* shared_dir, const char* multigroups_dir_path)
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

void TEST_shared_files_reset(void)
{
    TVHash_Free(m_hash);
    TVHash_Free(invalid_files);
    TVHash_Free(groups);
    TVHash_Free(multi_groups);
    m_hash = invalid_files = groups = multi_groups = nullptr;
    g_firstScanDone = false;
    TEST_legacy_ar_conf_reset();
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
