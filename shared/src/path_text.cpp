// Path names as text, for the opens of this library and the daemons' path settings.
#include <shared/path_text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <libgen.h>
#include <unistd.h>

#include "file_internal.h"

int w_is_single_name(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
    {
        return 0;
    }
    return 1;
}

int w_path_has_dotdot(const char* path)
{
    if (path == nullptr)
    {
        return 0;
    }
    const std::string_view text(path);
    if (text == ".." || text.starts_with("../"))
    {
        return 1;
    }
    for (size_t pos = text.find("/.."); pos != std::string_view::npos; pos = text.find("/..", pos + 1))
    {
        if (pos + 3 == text.size() || text[pos + 3] == '/')
        {
            return 1;
        }
    }
    return 0;
}

bool is_absolute_path(const char* path)
{
    return path != nullptr && path[0] == '/';
}

int w_path_with_slash(const char* path, char* buffer, size_t size)
{
    if (path == nullptr || *path == '\0')
    {
        return 0;
    }
    const bool hasSlash = path[strlen(path) - 1] == '/';
    return snprintf(buffer, size, "%s%s", path, hasSlash ? "" : "/");
}

void w_path_to_backslashes(char* path)
{
    for (char* p = path; p && *p; ++p)
    {
        if (*p == '/')
        {
            *p = '\\';
        }
    }
}

char* w_abspath(const char* path, char* buffer, size_t size)
{
    if (path == nullptr || buffer == nullptr || size == 0)
    {
        return nullptr;
    }
    if (path[0] == '/')
    {
        strncpy(buffer, path, size);
        buffer[size - 1] = '\0';
        return buffer;
    }
    char cwd[file_io::kPathMax];
    if (getcwd(cwd, sizeof cwd) == nullptr)
    {
        return nullptr;
    }
    const char* base = strcmp(cwd, "/") == 0 ? "" : cwd;
    const int length = snprintf(buffer, size, "%s/%s", base, path);
    return length >= 0 && static_cast<size_t>(length) < size ? buffer : nullptr;
}

char* w_basename(char* path)
{
    return basename(path);
}

int w_is_in_path(const char* name)
{
    const char* path = getenv("PATH");
    if (name == nullptr || *name == '\0' || path == nullptr)
    {
        return 0;
    }
    std::string_view rest(path);
    while (!rest.empty())
    {
        const size_t colon = rest.find(':');
        const std::string_view element = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (element.empty())
        {
            continue;
        }
        // A candidate longer than this is skipped, never cut into another name.
        char candidate[512];
        const int length = snprintf(
            candidate, sizeof candidate, "%.*s/%s", static_cast<int>(element.size()), element.data(), name);
        if (length < static_cast<int>(sizeof candidate) && access(candidate, X_OK) == 0)
        {
            return 1;
        }
    }
    return 0;
}
