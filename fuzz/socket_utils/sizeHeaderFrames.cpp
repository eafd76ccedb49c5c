// Bytes a peer sends on a size-header socket, read back as frames.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socket.hpp"

// Sends the input through a local socket pair in small pieces and reads after each one, so the
// frame reader has to resume from partial headers and payloads. It traps if the frames handed out
// account for more bytes than were sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (size > 200000 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
    {
        return 0;
    }
    Socket<OSPrimitives, SizeHeaderProtocol> socket(fds[0]);
    size_t sent = 0;
    size_t delivered = 0;
    while (sent < size)
    {
        // Short writes split headers and payloads at arbitrary points.
        const size_t chunk = std::min<size_t>(size - sent, 1 + data[sent] % 7);
        // Pieces are 1 to 7 bytes long: a next byte of 9 gives 1 + 9 % 7 = 3.
        const auto written = ::send(fds[1], data + sent, chunk, MSG_NOSIGNAL);
        if (written <= 0)
        {
            break;
        }
        sent += static_cast<size_t>(written);
        try
        {
            // The 4 added per frame counts its size header.
            socket.read([&](int, const char*, unsigned length, const char*, unsigned) { delivered += length + 4; });
        }
        catch (const std::runtime_error&)
        {
            break;
        }
    }
    if (delivered > sent)
    {
        __builtin_trap();
    }
    ::close(fds[1]);
    return 0;
}
