// Finding a program by name on the search path, for callers that run a system
// command by its name.
#include <shared/binaries_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <shared/file_info.h>

#include "alloc_fatal.h"

namespace
{
// The copy belongs to the caller, who frees it. A null path asks only whether the program exists.
int found(const std::string& candidate, char** path)
{
    if (path != nullptr)
    {
        *path = tv_dup_view(candidate);
    }
    return 0;
}
} // namespace

// Returns 0 with the first match, or -1 with a copy of the command as given, so path is set either
// way. Only a regular file is looked for, not the right to run it.
int get_binary_path(const char* command, char** path)
{
    if (command[0] == '/')
    {
        if (is_regular_file(command) == 0)
        {
            return found(command, path);
        }
    }
    else if (const char* env = getenv("PATH"); env != nullptr)
    {
        const std::string_view dirs(env);
        size_t start = 0;
        while (start <= dirs.size())
        {
            // The last directory has no colon after it: find gives npos, cut to the size, and the
            // next start ends the loop.
            const size_t stop = std::min(dirs.find(':', start), dirs.size());
            std::string candidate(dirs.substr(start, stop - start));
            candidate += '/';
            candidate += command;
            if (is_regular_file(candidate.c_str()) == 0)
            {
                return found(candidate, path);
            }
            start = stop + 1;
        }
    }
    if (path != nullptr)
    {
        *path = tv_dup_view(command);
    }
    return -1;
}
