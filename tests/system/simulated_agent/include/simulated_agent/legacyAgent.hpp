// LegacyAgent, a simulated agent of the legacy TCP protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <simulated_agent/legacyMessage.hpp>

namespace simulated_agent
{

// An agent of the legacy TCP protocol: its key from enrollment, its own message counter, and its id in front of
// every frame (so it is known whatever address it connects from).
class LegacyAgent
{
public:
    LegacyAgent(std::string id, std::string name, std::string rawKey, MessageCounter counter);
    ~LegacyAgent();
    LegacyAgent(const LegacyAgent&) = delete;
    LegacyAgent& operator=(const LegacyAgent&) = delete;

    bool connect(const std::string& address, std::uint16_t port);
    // One secure message in one frame; false when it could not be written whole.
    bool send(const std::string& text);
    // The next message the manager sent, deciphered; nothing on a timeout, a close or a message that does not open.
    std::optional<std::string> receive(int timeoutSeconds);

private:
    std::string m_id;
    std::string m_cipherKey;
    MessageCounter m_counter;
    int m_socket {-1};
};

} // namespace simulated_agent
