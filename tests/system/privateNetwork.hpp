// enterPrivateNetwork, a test's own network namespace with loopback up.
#pragma once
// A test's own network namespace with the loopback interface up: the daemons
// it starts listen on ports that nothing else on the machine sees.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace systemtest
{
// Moves the calling thread, and every thread and process it starts from then
// on, into a new network namespace; false when that or raising "lo" fails.
inline bool enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
    {
        return false;
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
    {
        return false;
    }
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    ::close(sock);
    return up;
}
} // namespace systemtest
