// What the group scan's files share: the folders and tables of a scan, the group
// records, and the folder checks the group and multigroup builds both make.
#pragma once
#include <cerrno>
#include <string>

#include <portald/shared_groups/shared_files.h>
#include <shared/dir_op.h>
#include <shared/string_op.h>

namespace shared_scan
{
// The scan's state (shared_files_state.cpp).
extern std::string g_sharedDir;
extern std::string g_multigroupsDir;
// Multigroup list -> its "group_hash", filled by each scan.
extern TVHash* m_hash;
// File path -> the modification time at which it held NUL bytes.
extern TVHash* invalid_files;
extern bool g_firstScanDone;

TVHash* newTable(void (*free_data)(void*));
// A table of file_time_t by path.
TVHash* newFileTable();
void freeGroup(void* data);
shared_group_t* newGroup(const char* name);

// A folder's entry names, freed with it; list is null when the folder cannot be read.
struct Names
{
    char** list;
    explicit Names(const char* dir) : list(wreaddir(dir)) {}
    ~Names() { w_strarray_free(list); }
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
};

// The entries' walk (shared_entries.cpp).
// A group folder that is a symbolic link to a folder is no group: its merged file would
// be written where the link leads. Out of the tree that is a folder agents must not be
// sent; within it, the folder of another group or a part of one, whose files would be
// two groups' and whose merged file another group's. Skipped with one warning.
bool linkedGroupFolder(const std::string& name);
// A directory with its mode set on it, whatever the umask; an existing one is fine.
int makeDirectory(const char* path);

// Multigroup lists (multigroups.cpp).
// Every member of a multigroup list passes the group-name rule.
bool listIsValid(const char* list);
// The folder name of a multigroup list: 32 characters of its SHA-256.
void multigroupHash(const char* list, char* out);
} // namespace shared_scan
