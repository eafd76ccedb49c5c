// Lookups in the agent key file without loading a table: name by id, name present, id by
// address.
#include <tv_crypto/agent_identity.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include <keys_format/keys_line.hpp>
#include <shared/debug_op.h>

namespace
{
// Calls the visitor with each agent's line, as the key table loads it, until it returns true; false when the
// file cannot be opened or no line was taken. Over-long lines are no entry.
bool findLine(const std::function<bool(const keys_format::KeysLine&)>& visit)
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
        const std::string_view line(buffer, complete ? length - 1 : length);
        const keys_format::KeysLine entry = keys_format::splitKeysLine(line);
        found = entry.kind == keys_format::KeysLineKind::Agent && visit(entry);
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
        [&](const keys_format::KeysLine& line)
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
    return findLine([&](const keys_format::KeysLine& line) { return line.name == name; }) ? 1 : 0;
}

char* TV_IdByAddress(const char* address)
{
    if (address == nullptr || strncmp(address, "any", 3) == 0 || strchr(address, '/') != nullptr)
    {
        return nullptr;
    }
    char* id = nullptr;
    findLine(
        [&](const keys_format::KeysLine& line)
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
