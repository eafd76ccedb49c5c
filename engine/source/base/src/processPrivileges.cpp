// User and group lookups by name and dropping to them.
#include <base/process.hpp>

#include <cerrno>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

namespace base::process
{
namespace
{
// Turns user and group names into numeric ids and switches the process to them. Both lookups share
// one template that retries with a larger buffer, up to this many bytes, and returns one field of
// the entry found. Failures are thrown as std::runtime_error. The group has to be set before the
// user, since a process that has given up root may no longer change its groups.
constexpr size_t kMaxEntryBuffer = 65536;

// Reentrant lookup with a buffer grown on ERANGE up to kMaxEntryBuffer.
template<typename Entry, typename Id, typename Lookup>
Id lookupId(const std::string& name,
            const Lookup& lookup,
            const ProcessSysCalls& hooks,
            const char* kind,
            int sysconfName,
            Id Entry::*field)
{
    const ProcessSysCalls calls = withDefaults(hooks);
    const long suggested = calls.sysconf(sysconfName);
    // sysconf gives -1 when it has no suggestion, so the search starts at 1024 bytes.
    size_t size = suggested <= 0 ? 1024 : std::min(static_cast<size_t>(suggested), kMaxEntryBuffer);

    while (true)
    {
        std::vector<char> buffer(size, 0);
        Entry entry {};
        Entry* found = nullptr;
        const int rc = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // A missing name is not an error code: the call succeeds and leaves found null.
        if (rc == 0)
        {
            if (found == nullptr)
            {
                throw std::runtime_error(fmt::format("{} '{}' not found", kind, name));
            }
            return found->*field;
        }
        if (rc != ERANGE)
        {
            throw std::runtime_error(fmt::format("could not look up {} '{}': {}", kind, name, systemErrorText(rc)));
        }
        // Tested after a failed try, so the largest size is tried once too: 1024 doubles six times
        // to 65536, and ERANGE there ends the search.
        if (size >= kMaxEntryBuffer)
        {
            throw std::runtime_error(
                fmt::format("could not look up {} '{}': entry larger than {} bytes", kind, name, kMaxEntryBuffer));
        }
        size = std::min(size * 2, kMaxEntryBuffer);
    }
}
} // namespace

void setGroup(gid_t gid, const ProcessSysCalls& hooks)
{
    const ProcessSysCalls calls = withDefaults(hooks);
    const gid_t list[1] = {gid};
    // Replaces the whole supplementary list, so groups inherited from the starting user do not
    // stay with the process.
    if (calls.setgroups(1, list) != 0)
    {
        throw std::runtime_error(fmt::format("could not drop supplementary groups: {}", systemErrorText(errno)));
    }
    if (calls.setgid(gid) != 0)
    {
        throw std::runtime_error(fmt::format("could not set group ID {}: {}", gid, systemErrorText(errno)));
    }
}

void setUser(uid_t uid, const ProcessSysCalls& hooks)
{
    const ProcessSysCalls calls = withDefaults(hooks);
    // For a privileged caller setuid sets the real, effective and saved ids together, so root
    // cannot be regained afterwards.
    if (calls.setuid(uid) != 0)
    {
        throw std::runtime_error(fmt::format("could not set user ID {}: {}", uid, systemErrorText(errno)));
    }
    if (calls.seteuid(uid) != 0)
    {
        throw std::runtime_error(fmt::format("could not set effective user ID {}: {}", uid, systemErrorText(errno)));
    }
}

uid_t getUserId(const std::string& name, const UserLookup& lookup, const ProcessSysCalls& hooks)
{
    return lookupId(name, lookup, hooks, "user", _SC_GETPW_R_SIZE_MAX, &passwd::pw_uid);
}

gid_t getGroupId(const std::string& name, const GroupLookup& lookup, const ProcessSysCalls& hooks)
{
    return lookupId(name, lookup, hooks, "group", _SC_GETGR_R_SIZE_MAX, &group::gr_gid);
}
} // namespace base::process
