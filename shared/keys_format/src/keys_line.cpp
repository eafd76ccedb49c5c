// A client.keys line cut into id, name, address and key, blanks or tabs between them.
#include <keys_format/keys_line.hpp>

namespace keys_format
{
namespace
{
// Earlier versions wrote and read tabs between fields as well.
constexpr const char* kSeparators = " \t";

// The text up to the next separator (or the end); the rest starts after that separator.
// False when no separator follows.
bool nextField(std::string_view& rest, std::string_view& field)
{
    const size_t blank = rest.find_first_of(kSeparators);
    field = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view {} : rest.substr(blank + 1);
    return blank != std::string_view::npos;
}

// Any id an agent of an earlier version may hold: 1 .. 4294967295. 0 is the manager itself.
bool agentNumber(std::string_view id, std::uint32_t& number)
{
    std::uint64_t value = 0;
    for (const char c : id)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
        {
            return false;
        }
    }
    number = static_cast<std::uint32_t>(value);
    return value >= 1;
}
} // namespace

KeysLine splitKeysLine(std::string_view line)
{
    KeysLine out;
    if (!line.empty() && line.back() == '\r')
    {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#' || line.front() == ' ')
    {
        return out;
    }
    std::string_view rest = line;
    out.kind = KeysLineKind::Malformed;
    if (!nextField(rest, out.id))
    {
        return out;
    }
    const bool more = nextField(rest, out.name);
    if (!out.name.empty() && (out.name.front() == '!' || out.name.front() == '#'))
    {
        out.kind = KeysLineKind::Removed;
        return out;
    }
    if (!more || !nextField(rest, out.address))
    {
        return out;
    }
    out.key = rest;
    // A key may hold blanks, but a separator right after the address is an empty field.
    if (!out.id.empty() && !out.name.empty() && !out.address.empty() && !out.key.empty()
        && std::string_view(kSeparators).find(out.key.front()) == std::string_view::npos
        && out.id.size() <= kKeysFieldMax && out.name.size() <= kKeysNameMax && out.address.size() <= kKeysFieldMax && out.key.size() <= kKeysFieldMax
        && agentNumber(out.id, out.number))
    {
        out.kind = KeysLineKind::Agent;
    }
    return out;
}
} // namespace keys_format
