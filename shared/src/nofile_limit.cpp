// The soft open-file limit, raised at a daemon's start to what its option asks,
// for the daemons' and the module host's start-up.
#include <shared/nofile_limit.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/resource.h>

#include <shared/debug_op.h>

long w_raise_nofile_limit(long wanted, const char* label)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        merror("Could not read the file descriptor limit: %s (%d)", strerror(errno), errno);
        return -1;
    }
    const rlim_t want = static_cast<rlim_t>(wanted);
    if (limit.rlim_cur == RLIM_INFINITY)
    {
        return wanted;
    }
    if (limit.rlim_cur >= want)
    {
        return static_cast<long>(limit.rlim_cur);
    }
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? want : std::min(limit.rlim_max, want);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < target)
    {
        struct rlimit raised = limit;
        raised.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
        {
            merror("Could not set the file descriptor limit to %lu: %s (%d)", static_cast<unsigned long>(target),
                   strerror(errno), errno);
            return -1;
        }
        mdebug1("File descriptor limit raised to %lu", static_cast<unsigned long>(target));
    }
    if (target < want)
    {
        mwarn("File descriptor limit is %lu, below the %ld requested by '%s'. Raise the limit the process is started "
              "with (LimitNOFILE, ulimit -n, container ulimits) to go higher.",
              static_cast<unsigned long>(target), wanted, label ? label : "");
    }
    return static_cast<long>(target);
}
