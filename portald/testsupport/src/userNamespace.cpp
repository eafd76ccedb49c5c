// Lets an unprivileged process become root of its own user namespace, so the host
// tests, system tests and benches can make their private mount and network namespaces.
#include <portald/testsupport/userNamespace.hpp>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace portald::testsupport
{
std::string becomeRootOfOwnUserNamespace()
{
    if (geteuid() == 0)
    {
        return {};
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
    {
        return std::string("unshare(CLONE_NEWUSER): ") + std::strerror(errno);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return geteuid() == 0 ? std::string {} : "the user namespace maps no root";
}
} // namespace portald::testsupport
