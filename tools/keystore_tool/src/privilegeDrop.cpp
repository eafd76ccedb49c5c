// dropToManagerUser, kelto-manager-keystore's switch from root to the manager user.
#include <stdexcept>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keystore_tool/keystoreTool.hpp"

namespace keystore_tool
{
namespace
{
// Looks up the manager account and group, switches all user and group ids of a root process to
// them, then reads the ids back to confirm it. A process whose effective uid is not 0 is left as
// it is.
constexpr const char* MANAGER_USER = "kelto-manager";
constexpr const char* MANAGER_GROUP = "kelto-manager";
} // namespace

void dropToManagerUser()
{
    if (::geteuid() != 0)
    {
        return;
    }
    const passwd* user = ::getpwnam(MANAGER_USER);
    if (user == nullptr)
    {
        return;
    }
    // Copied out because the record lies in static storage that a later lookup may overwrite.
    const uid_t uid = user->pw_uid;
    const group* managerGroup = ::getgrnam(MANAGER_GROUP);
    if (managerGroup == nullptr)
    {
        return;
    }
    // Taken from the named group, which need not be the account's primary group. The user id must
    // change last: without root, the group calls would be refused.
    const gid_t gid = managerGroup->gr_gid;

    // Real, effective and saved ids all change, so nothing can switch back.
    if (::initgroups(MANAGER_USER, gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
    {
        throw std::runtime_error("Cannot drop privileges to kelto-manager.");
    }
    uid_t realUid, effectiveUid, savedUid;
    gid_t realGid, effectiveGid, savedGid;
    if (::getresuid(&realUid, &effectiveUid, &savedUid) != 0 || ::getresgid(&realGid, &effectiveGid, &savedGid) != 0 ||
        realUid != uid || effectiveUid != uid || savedUid != uid || realGid != gid || effectiveGid != gid ||
        savedGid != gid)
    {
        throw std::runtime_error("Cannot verify kelto-manager identity.");
    }
    ::umask(007);
}
} // namespace keystore_tool
