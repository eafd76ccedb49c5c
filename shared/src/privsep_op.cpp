#include <shared/privsep_op.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <shared/debug_op.h>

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
