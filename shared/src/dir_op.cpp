// Making, listing, sizing and clearing directories, for the agent-communication
// daemon's shared files and the merged files.
#include <shared/dir_op.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/file_info.h>

#include "alloc_fatal.h"
#include "file_internal.h"

using namespace file_io;

namespace
{
bool isUnder(std::string_view relative, const char* item)
{
    const std::string_view keep(item);
    return keep == relative || (keep.size() > relative.size() && keep.starts_with(relative) && keep[relative.size()] == '/');
}

int clearDir(const char* dir, const char* const* keep, const std::string& relativeBase, bool followTop)
{
    Fd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followTop ? 0 : O_NOFOLLOW)));
    DIR* handle = fd.get() >= 0 ? fdopendir(fd.get()) : nullptr;
    if (handle == nullptr)
    {
        return -1;
    }
    fd.release();
    int result = 0;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        {
            continue;
        }
        const std::string path = std::string(dir) + "/" + entry->d_name;
        if (path.size() > kPathMax)
        {
            result = -1;
            break;
        }
        const std::string relative = relativeBase.empty() ? entry->d_name : relativeBase + "/" + entry->d_name;
        bool kept = false;
        for (size_t i = 0; keep && keep[i] && !kept; ++i)
        {
            kept = isUnder(relative, keep[i]);
        }
        if (!kept)
        {
            if (remove_path_recursive(path.c_str()) != 0)
            {
                result = -1;
                break;
            }
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            if (clearDir(path.c_str(), keep, relative, false) != 0)
            {
                result = -1;
                break;
            }
            rmdir(path.c_str());
        }
    }
    const int closed = closedir(handle);
    return result != 0 ? result : closed;
}

int mkdirOne(const std::string& path)
{
    if (mkdir(path.c_str(), 0770) == 0 || errno == EISDIR)
    {
        return 0;
    }
    if (errno == EEXIST)
    {
        if (is_directory(path.c_str()) == 0)
        {
            return 0;
        }
        merror("Couldn't make dir '%s': not a directory.", path.c_str());
        return -1;
    }
    merror("Couldn't make dir '%s': %s", path.c_str(), strerror(errno));
    return -1;
}

// Links are not followed, so none can make the walk count something twice or loop; a link
// counts as nothing, like any other entry that is neither a directory nor a regular file.
float dirSizeOf(DIR* handle)
{
    float total = 0;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        {
            continue;
        }
        struct stat st {};
        if (fstatat(dirfd(handle), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Gone since the listing (or unreadable): it holds nothing to count.
            continue;
        }
        if (S_ISDIR(st.st_mode))
        {
            // O_NOFOLLOW: a directory swapped for a link since the fstatat is not entered.
            const int fd = openat(dirfd(handle), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* inner = fd < 0 ? nullptr : fdopendir(fd);
            if (inner == nullptr)
            {
                if (fd >= 0)
                {
                    close(fd);
                }
                continue;
            }
            total += dirSizeOf(inner);
            closedir(inner);
        }
        else if (S_ISREG(st.st_mode))
        {
            total += static_cast<float>(st.st_size);
        }
    }
    return total;
}
} // namespace

int mkdir_ex(const char* path)
{
    const std::string whole(path);
    for (size_t slash = whole.find('/'); slash != std::string::npos; slash = whole.find('/', slash + 1))
    {
        if (slash > 0 && mkdirOne(whole.substr(0, slash)) != 0)
        {
            return -1;
        }
    }
    return mkdirOne(whole);
}

char** wreaddir(const char* dir)
{
    DIR* handle = opendir(dir);
    if (handle == nullptr)
    {
        return nullptr;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(handle))
    {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    char** array = TV_CHECKED(static_cast<char**>(calloc(names.size() + 1, sizeof(char*))));
    for (size_t i = 0; i < names.size(); ++i)
    {
        array[i] = tv_dup_view(names[i]);
    }
    return array;
}

float DirSize(const char* dir)
{
    DIR* handle = opendir(dir);
    if (handle == nullptr)
    {
        mdebug2("Couldn't open directory '%s'.", dir);
        return -1;
    }
    const float total = dirSizeOf(handle);
    closedir(handle);
    return total;
}

int clear_dir_except(const char* dir, const char* const* keep)
{
    return clearDir(dir, keep, "", true);
}

int clear_dir(const char* dir)
{
    return clear_dir_except(dir, nullptr);
}

int remove_path_recursive(const char* path)
{
    if (rmdir(path) == 0)
    {
        return 0;
    }
    if (errno == EEXIST || errno == ENOTEMPTY)
    {
        return clearDir(path, nullptr, "", false) == 0 && rmdir(path) == 0 ? 0 : -1;
    }
    if (errno == ENOTDIR)
    {
        return unlink(path);
    }
    return -1;
}
