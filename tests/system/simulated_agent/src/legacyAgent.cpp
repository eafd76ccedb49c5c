// LegacyAgent: its TCP connection, framed secure messages sent and received.
#include <simulated_agent/legacyAgent.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace simulated_agent
{
namespace
{
// Carries secure messages over one blocking TCP socket. Outgoing text is enciphered, prefixed with
// the agent id and framed; incoming frames are read by length and then deciphered with the same
// key. TCP may deliver a frame in pieces, so reads loop until the wanted size has arrived, and a
// close, error or timeout ends them. A connection has to be made before sending or receiving.
bool readExactly(int socket, char* into, std::size_t size)
{
    std::size_t got = 0;
    while (got < size)
    {
        const auto read = ::recv(socket, into + got, size - got, 0);
        if (read <= 0)
        {
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}
} // namespace

// The key is built from m_id because id has already been moved from; this relies on m_id being
// declared before m_cipherKey.
LegacyAgent::LegacyAgent(std::string id, std::string name, std::string rawKey, MessageCounter counter)
    : m_id(std::move(id))
    , m_cipherKey(legacyCipherKey(m_id, name, rawKey))
    , m_counter(counter)
{
}

LegacyAgent::~LegacyAgent()
{
    if (m_socket >= 0)
    {
        ::close(m_socket);
    }
}

// Accepts dotted IPv4 addresses only, as inet_pton resolves no host names. After a failure the
// destructor still closes the socket.
bool LegacyAgent::connect(const std::string& address, std::uint16_t port)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    return m_socket >= 0 && ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) == 1
           && ::connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0;
}

bool LegacyAgent::send(const std::string& text)
{
    // The id stays outside the cipher, as in "!001!#AES:...". Building the message advances the
    // counter even if the write then fails.
    const auto frame = legacyFrame("!" + m_id + "!" + secureMessage(m_cipherKey, m_counter, text));
    // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
    // would end the process.
    return ::send(m_socket, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

std::optional<std::string> LegacyAgent::receive(int timeoutSeconds)
{
    // The limit applies to each recv call, not to the whole message, and 0 seconds means waiting
    // without limit.
    const timeval timeout {timeoutSeconds, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    unsigned char header[4];
    if (!readExactly(m_socket, reinterpret_cast<char*>(header), sizeof(header)))
    {
        return std::nullopt;
    }
    // Reverses legacyFrame: bytes 2C 01 00 00 give 300. The top byte is widened to unsigned first,
    // since shifting a value of 0x80 or more by 24 would overflow int.
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    // Checked before the buffer is allocated, so a peer's length field cannot demand more than 64
    // KiB.
    if (length > 65536)
    {
        return std::nullopt;
    }
    std::string message(length, '\0');
    if (!readExactly(m_socket, message.data(), length))
    {
        return std::nullopt;
    }
    return openSecureMessage(m_cipherKey, message);
}

} // namespace simulated_agent
