#include <tv_crypto/agent_identity.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include <shared/debug_op.h>

namespace
{
struct KeyLine
{
    std::string_view id;
    std::string_view name;
    std::string_view address;
};

// Splits "id name address key" at single blanks; false for comments, short lines
// and removed or disabled entries, which never match.
bool activeLine(std::string_view line, KeyLine& out)
{
    if (line.empty() || line[0] == '#')
    {
        return false;
    }
    std::string_view fields[3];
    for (auto& field : fields)
    {
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
        {
            return false;
        }
        field = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    }
    if (fields[1].empty() || fields[1][0] == '!' || fields[1][0] == '#')
    {
        return false;
    }
    out = {fields[0], fields[1], fields[2]};
    return true;
}

// Calls the visitor with each active line until it returns true; false when the
// file cannot be opened or no line was taken. Over-long lines are no entry.
bool findLine(const std::function<bool(const KeyLine&)>& visit)
{
    FILE* fp = fopen(TV_GetKeysFile(), "r");
    if (fp == nullptr)
    {
        return false;
    }
    char buffer[KEYS_LINE_SIZE];
    bool found = false;
    bool continuation = false;
    while (!found && fgets(buffer, sizeof buffer, fp) != nullptr)
    {
        const size_t length = strlen(buffer);
        const bool complete = length > 0 && buffer[length - 1] == '\n';
        const bool skip = continuation || (!complete && !feof(fp));
        continuation = !complete && !feof(fp);
        if (skip)
        {
            continue;
        }
        std::string_view line(buffer, complete ? length - 1 : length);
        if (!line.empty() && line.back() == '\r')
        {
            line.remove_suffix(1);
        }
        KeyLine entry;
        found = activeLine(line, entry) && visit(entry);
    }
    fclose(fp);
    return found;
}

char* copyOf(std::string_view text, size_t size)
{
    auto* copy = static_cast<char*>(calloc(1, size));
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    memcpy(copy, text.data(), std::min(text.size(), size - 1));
    return copy;
}
} // namespace

char* getNameById(const char* id)
{
    if (id == nullptr)
    {
        return nullptr;
    }
    char* name = nullptr;
    findLine(
        [&](const KeyLine& line)
        {
            if (line.id != id)
            {
                return false;
            }
            name = copyOf(line.name.substr(0, 255), 257);
            return true;
        });
    return name;
}

int TV_IsAgentNameInKeys(const char* name)
{
    if (name == nullptr || *name == '\0' || *name == '\n')
    {
        return 0;
    }
    return findLine([&](const KeyLine& line) { return line.name == name; }) ? 1 : 0;
}

char* TV_IdByAddress(const char* address)
{
    if (address == nullptr || strncmp(address, "any", 3) == 0 || strchr(address, '/') != nullptr)
    {
        return nullptr;
    }
    char* id = nullptr;
    findLine(
        [&](const KeyLine& line)
        {
            if (line.address != address)
            {
                return false;
            }
            id = copyOf(line.id, line.id.size() + 1);
            return true;
        });
    return id;
}
