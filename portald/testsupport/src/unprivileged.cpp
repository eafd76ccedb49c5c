// Runs a permission check as nobody (65534) in a forked child, so tests run as
// root still see the refusal an ordinary user would get.
#include "portald/testsupport/unprivileged.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace portald::testsupport
{

bool holdsAsUnprivilegedUser(const std::function<bool()>& check)
{
    if (geteuid() != 0)
    {
        return check();
    }
    const pid_t child = fork();
    if (child < 0)
    {
        return false;
    }
    if (child == 0)
    {
        if (setgid(65534) != 0 || setuid(65534) != 0)
        {
            _exit(3);
        }
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace portald::testsupport
