#include <shared/version_op.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/utsname.h>

#include "alloc_fatal.h"

namespace
{
// Value of one os-release line: a leading quote is dropped and cuts at the next one.
std::string_view releaseValue(std::string_view value, bool firstWord)
{
    if (!value.empty() && value.front() == '"')
    {
        value.remove_prefix(1);
        return value.substr(0, value.find('"'));
    }
    return firstWord ? value.substr(0, value.find(' ')) : value;
}

void readOsRelease(host_version_t* info)
{
    FILE* file = fopen("/etc/os-release", "r");
    if (file == nullptr)
    {
        file = fopen("/usr/lib/os-release", "r");
    }
    if (file == nullptr)
    {
        return;
    }
    bool versionTaken = false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, file))
    {
        std::string_view line(buffer);
        line = line.substr(0, line.find_first_of("\r\n"));
        line.remove_prefix(std::min(line.find_first_not_of('='), line.size()));
        const size_t equals = line.find('=');
        if (equals == 0 || equals == std::string_view::npos)
        {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = releaseValue(line.substr(equals + 1), key == "ID");
        if (value.empty())
        {
            continue;
        }
        if (key == "NAME" && info->os_name == nullptr)
        {
            info->os_name = tv_dup_view(value);
        }
        else if (key == "VERSION" && !versionTaken)
        {
            free(info->os_version);
            info->os_version = tv_dup_view(value);
            versionTaken = true;
        }
        else if (key == "VERSION_ID" && info->os_version == nullptr)
        {
            info->os_version = tv_dup_view(value);
        }
        else if (key == "ID" && info->os_platform == nullptr)
        {
            info->os_platform = tv_dup_view(value);
        }
    }
    fclose(file);
}
} // namespace

host_version_t* get_unix_version(void)
{
    struct utsname names {};
    if (uname(&names) != 0)
    {
        return nullptr;
    }
    auto* info = TV_CHECKED(static_cast<host_version_t*>(calloc(1, sizeof(host_version_t))));
    readOsRelease(info);
    info->sysname = tv_dup_view(names.sysname);
    info->nodename = tv_dup_view(names.nodename);
    info->release = tv_dup_view(names.release);
    info->version = tv_dup_view(names.version);
    info->machine = tv_dup_view(names.machine);
    if (info->os_version == nullptr)
    {
        info->os_version = tv_dup_view("0.0");
    }
    return info;
}

void free_host_version(host_version_t* info)
{
    if (info == nullptr)
    {
        return;
    }
    for (char* field : {info->os_name,
                        info->os_major,
                        info->os_minor,
                        info->os_patch,
                        info->os_build,
                        info->os_version,
                        info->os_codename,
                        info->os_platform,
                        info->sysname,
                        info->nodename,
                        info->release,
                        info->version,
                        info->machine})
    {
        free(field);
    }
    free(info);
}
