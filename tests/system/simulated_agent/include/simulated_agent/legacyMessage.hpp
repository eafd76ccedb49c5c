// The legacy protocol's message key, counters and secure messages for the simulated agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simulated_agent
{

// The legacy protocol's message key: 47 hexadecimal characters made from the agent's id, name and raw key.
std::string legacyCipherKey(std::string_view id, std::string_view name, std::string_view rawKey);

// Message counters of one side; each message takes the next pair.
class MessageCounter
{
public:
    MessageCounter(std::uint32_t global, std::uint32_t local)
        : m_global(global)
        , m_local(local)
    {
    }
    // Local counters run from 1 to 9997, then the global one moves on.
    void next();
    std::uint32_t global() const { return m_global; }
    std::uint32_t local() const { return m_local; }

private:
    std::uint32_t m_global;
    std::uint32_t m_local;
};

// A secure message in its current form: "#AES:" and AES-256-CBC over "!" padding and the zlib stream of the
// checksummed, counted text. Takes the counter's next pair.
std::string secureMessage(std::string_view cipherKey, MessageCounter& counter, std::string_view text);

// The text of an "#AES:" message the manager sent, or nothing when it does not decipher, decompress or check.
std::optional<std::string> openSecureMessage(std::string_view cipherKey, std::string_view message);

// A TCP frame of the legacy protocol: the 4-byte little-endian length, then the bytes.
std::string legacyFrame(std::string_view bytes);

} // namespace simulated_agent
