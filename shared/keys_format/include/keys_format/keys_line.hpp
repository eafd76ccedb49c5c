// splitKeysLine of keys_line.cpp, for the key store, the clients and the module's keystore.
#pragma once
// One line of client.keys as the daemons write it: "id name address key", the
// fields apart by single blanks (or tabs, as earlier versions also read), the key
// the rest of the line.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keys_format
{
enum class KeysLineKind
{
    Ignored,   // empty, a comment, or starting with a blank
    Removed,   // the name starts with '!' or '#': a removed or disabled agent
    Malformed, // not four non-empty fields, a field too long, or an id that is not an agent id
    Agent,
};

// The longest fields a reader keeps whole: a longer one would be cut into another agent.
constexpr std::size_t kKeysNameMax = 128; // the longest agent name
constexpr std::size_t kKeysFieldMax = 127;

struct KeysLine
{
    // The fields point into the line given; one the split did not reach stays empty.
    KeysLineKind kind = KeysLineKind::Ignored; // what the line is
    std::string_view id; // as written; for a malformed line its first field
    std::string_view name; // the agent's name, at most kKeysNameMax bytes; '!' or '#' first: removed
    std::string_view address; // the agent's address as written: an address, one with a mask, or "any"
    std::string_view key; // the rest of the line, at most kKeysFieldMax bytes: the agent's key text
    // The id's value (1 .. 4294967295) for an agent: "7" and "007" are one agent.
    std::uint32_t number = 0;
};

// The line without its line feed; one trailing carriage return is dropped.
KeysLine splitKeysLine(std::string_view line);
} // namespace keys_format
