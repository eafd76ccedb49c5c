// The shared-file scan of src/shared_files_scan.cpp and its parts: start-up runs its reload
// thread, the control plane and the file senders read its tables under files_mutex.
#pragma once
// Shared groups: each group directory and each multigroup packed into one merged
// file with its MD5, rescanned every "shared_reload" seconds, plus the 4.x layout
// sum that older agents report.
#include <cstddef>
#include <cstdio>
#include <ctime>

#include <pthread.h>

#include <kelto_paths/kelto_paths.h>
#include <portald/shared_groups/shared_group.h>
#include <shared/hash_op.h>

typedef struct cJSON cJSON;

#define MULTIGROUPS_DIR KELTO_MULTIGROUPS_DIR

typedef struct file_time_t
{
    char* name;
    time_t m_time;
} file_time_t;

// Guards every table of this file; taken after the pending-data mutex, never before it.
extern pthread_mutex_t files_mutex;
extern TVHash* groups;
extern TVHash* multi_groups;

// The group directory and the multigroup directory (tests point them elsewhere; null
// restores the defaults).
void TEST_shared_files_set_dirs(const char* shared_dir, const char* multigroups_dir);
const char* shared_files_dir(void);
const char* multigroups_dir(void);

// Creates the tables; a failure ends the daemon.
void shared_files_init(void);
// Drops every table and forgets the first scan (tests).
void TEST_shared_files_reset(void);

void c_files(int initial);
void* shared_files_reload_thread(void* unused);
void process_groups(void);
// Takes over the database's "get-distinct-groups" pages (null when the request failed).
void process_multi_groups(cJSON* distinct_groups);
void process_deleted_groups(void);
void process_deleted_multi_groups(int initial);
void c_group(const char* group, TVHash** files, char* merged_sum, const char* base_dir, int create, int multigroup);
// 0, or -1 when a member's files could not be copied (nothing is rebuilt then).
int c_multi_group(const char* multi_group, TVHash** files, char* merged_sum, const char* hash_dir, int create);
int validate_shared_files(const char* dir, FILE* merged_file, TVHash** files, int create, int multigroup, int offset);
// 0, or -1 when a directory or a file could not be copied.
int copy_directory(const char* src_path, const char* dst_path, const char* group);
void ftime_add(TVHash* files, const char* name, time_t mtime);
bool group_files_changed(TVHash* old_files, TVHash* new_files);

// Under files_mutex: 1 with both sums copied (each 33 bytes) when the group or
// multigroup has a merged sum, 0 when it has none yet, -1 when it is unknown.
int shared_group_sums(const char* group, char* merged_sum, char* legacy_sum);
// The merged file of a group or of a multigroup list, into path (size bytes); false
// when the group name may not name a directory.
bool shared_group_merged_path(const char* group, char* path, size_t size);
// 32 lowercase hexadecimal characters: a name a database value may give a directory.
bool shared_hash_is_valid(const char* hash);
