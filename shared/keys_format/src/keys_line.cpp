#include <keys_format/keys_line.hpp>

namespace keys_format
{
namespace
{
constexpr std::uint32_t kHighestId = 99999999;

// The text up to the next blank (or the end); the rest starts after that blank.
// False when no blank follows.
bool nextField(std::string_view& rest, std::string_view& field)
{
    const size_t blank = rest.find(' ');
    field = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view {} : rest.substr(blank + 1);
    return blank != std::string_view::npos;
}

bool agentNumber(std::string_view id, std::uint32_t& number)
{
    std::uint32_t value = 0;
    for (const char c : id)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kHighestId)
        {
            return false;
        }
    }
    number = value;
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
    // A key may hold blanks, but a blank right after the address is an empty field.
    if (!out.id.empty() && !out.name.empty() && !out.address.empty() && !out.key.empty() && out.key.front() != ' '
        && out.id.size() <= kKeysFieldMax && out.name.size() <= kKeysNameMax && out.address.size() <= kKeysFieldMax && out.key.size() <= kKeysFieldMax
        && agentNumber(out.id, out.number))
    {
        out.kind = KeysLineKind::Agent;
    }
    return out;
}
} // namespace keys_format
