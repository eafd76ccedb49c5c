// Users, groups and privileges: lookups that grow their buffer, and the user, group
// and root switches of the daemons' start-up. Nothing here logs: the log looks up its group.
#include <shared/privsep_op.h>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace
{
constexpr long kMaxBuffer = 65536;

// Grows the entry buffer on ERANGE up to kMaxBuffer; fn returns the errno of the lookup.
template<typename Lookup>
bool lookupWithGrowingBuffer(int sizeName, Lookup lookup)
{
    long size = sysconf(sizeName);
    if (size <= 0)
    {
        size = 1024;
    }
    std::vector<char> buffer;
    for (;;)
    {
        buffer.resize(static_cast<size_t>(size));
        const int error = lookup(buffer.data(), buffer.size());
        if (error == 0)
        {
            return true;
        }
        if (error != ERANGE || size * 2 > kMaxBuffer)
        {
            return false;
        }
        size *= 2;
    }
}
} // namespace

uid_t Privsep_GetUser(const char* name)
{
    uid_t id = static_cast<uid_t>(-1);
    if (name == nullptr)
    {
        return id;
    }
    lookupWithGrowingBuffer(_SC_GETPW_R_SIZE_MAX,
                            [&](char* buffer, size_t size)
                            {
                                struct passwd entry {};
                                struct passwd* found = nullptr;
                                const int error = getpwnam_r(name, &entry, buffer, size, &found);
                                if (error == 0 && found != nullptr)
                                {
                                    id = found->pw_uid;
                                    return 0;
                                }
                                return error == 0 ? ENOENT : error;
                            });
    return id;
}

gid_t Privsep_GetGroup(const char* name)
{
    gid_t id = static_cast<gid_t>(-1);
    if (name == nullptr)
    {
        return id;
    }
    lookupWithGrowingBuffer(_SC_GETGR_R_SIZE_MAX,
                            [&](char* buffer, size_t size)
                            {
                                struct group entry {};
                                struct group* found = nullptr;
                                const int error = getgrnam_r(name, &entry, buffer, size, &found);
                                if (error == 0 && found != nullptr)
                                {
                                    id = found->gr_gid;
                                    return 0;
                                }
                                return error == 0 ? ENOENT : error;
                            });
    return id;
}

namespace
{
template<typename Entry>
Entry* lookup_result(int error, Entry* found)
{
    if (found == nullptr)
    {
        errno = error;
    }
    return found;
}
} // namespace

struct passwd* w_getpwnam(const char* name, struct passwd* pwd, char* buffer, size_t size)
{
    struct passwd* found = nullptr;
    const int error = getpwnam_r(name, pwd, buffer, size, &found);
    return lookup_result(error, found);
}

struct passwd* w_getpwuid(uid_t uid, struct passwd* pwd, char* buffer, size_t size)
{
    struct passwd* found = nullptr;
    const int error = getpwuid_r(uid, pwd, buffer, size, &found);
    return lookup_result(error, found);
}

struct group* w_getgrnam(const char* name, struct group* grp, char* buffer, size_t size)
{
    struct group* found = nullptr;
    const int error = getgrnam_r(name, grp, buffer, size, &found);
    return lookup_result(error, found);
}

struct group* w_getgrgid(gid_t gid, struct group* grp, char* buffer, size_t size)
{
    struct group* found = nullptr;
    const int error = getgrgid_r(gid, grp, buffer, size, &found);
    return lookup_result(error, found);
}

int Privsep_SetUser(uid_t uid)
{
    if (setuid(uid) < 0 || seteuid(uid) < 0)
    {
        return -1;
    }
    return 0;
}

int Privsep_SetGroup(gid_t gid)
{
    if (setgroups(1, &gid) == -1 || setegid(gid) < 0 || setgid(gid) < 0)
    {
        return -1;
    }
    return 0;
}

int Privsep_Chroot(const char* path)
{
    if (chdir(path) < 0 || chroot(path) < 0 || chdir("/") < 0)
    {
        return -1;
    }
    return 0;
}
