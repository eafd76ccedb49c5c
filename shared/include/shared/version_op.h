#pragma once
// What the host runs: operating system and the kernel's uname fields.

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
void free_host_version(host_version_t* info);
