// The host and version calls of version_op.cpp, for portald, enrollment, the module host.
#pragma once
// What the host runs: operating system and the kernel's uname fields; usable
// processors; version ordering.

// Every text is owned by the record; null when unknown.
typedef struct host_version_t
{
    char* os_name;
    char* os_major;
    char* os_minor;
    char* os_patch;
    char* os_build;
    char* os_version;
    char* os_codename;
    char* os_platform;
    char* sysname;
    char* nodename;
    char* release;
    char* version;
    char* machine;
} host_version_t;

// New record, or null when uname fails; released with free_host_version.
host_version_t* get_unix_version(void);
// The same with the release files and the system commands (usr/bin, bin) under root.
host_version_t* get_unix_version_at(const char* root);
void free_host_version(host_version_t* info);
// The host line, built once; not to be freed.
const char* get_system_info_string(void);

// Processors the process may use, honouring its control group's CPU quota; at least 1.
int get_nproc(void);
int get_nproc_at(const char* cgroup_root);

// 1 when a is newer than b, -1 when older, 0 when equal (patch only with the flag).
int compare_versions(const char* a, const char* b, bool compare_patch);
