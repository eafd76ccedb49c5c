// Drops the engine daemon to the kelto-manager group and user.
#include "privileges.hpp"

#include <grp.h>
#include <pwd.h>

#include <base/process.hpp>

namespace verdictd
{
namespace
{
constexpr const char* kUser = "kelto-manager";
constexpr const char* kGroup = "kelto-manager";
} // namespace

void dropPrivileges()
{
    base::process::setGroup(base::process::getGroupId(kGroup, ::getgrnam_r));
    base::process::setUser(base::process::getUserId(kUser, ::getpwnam_r));
}
} // namespace verdictd
