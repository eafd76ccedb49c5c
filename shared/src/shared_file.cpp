// The shared-tree read rule, kept in a file of its own: the portal module links it alone.
#include <shared/shared_file.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <shared/paths.h>

namespace
{
// Turns an absolute path below a root into a read-only descriptor of a regular file.
// w_open_shared_file cuts the root off with below; walk then opens folder after folder, each
// relative to the last, and openOwnFile checks the final file's type, link count and identity. A
// link in place of a folder is refused; one at the end is followed once at most, when asked, by
// walking its target from the root again. Failures return -1 with the reason in errno.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What a shared tree must never hand out, whatever name it has there.
const char* const kCredentialFiles[] = {KEYS_FILE, KELTO_ENROLLD_PASS, KELTO_PORTALD_KEY};

int failWith(int error)
{
    errno = error;
    return -1;
}

// Closes what it still holds when a function returns. errno is put back because close may change
// it after failWith has set it. A copy would close the same descriptors twice.
struct Descriptors
{
    std::vector<int> list;
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors()
    {
        const int saved = errno;
        for (const int fd : list)
        {
            close(fd);
        }
        errno = saved;
    }
};

// Compares device and inode, so a credential file is recognised under any name. One that cannot be
// looked up is passed over.
bool credentialFile(const struct stat& st)
{
    for (const char* path : kCredentialFiles)
    {
        struct stat credential {};
        if (stat(path, &credential) == 0 && credential.st_dev == st.st_dev && credential.st_ino == st.st_ino)
        {
            return true;
        }
    }
    return false;
}

// a//./b/ gives a and b, while .. stays in for walk to handle. The views point into the given
// text, which must outlive them.
std::vector<std::string_view> components(std::string_view relative)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= relative.size();)
    {
        size_t end = relative.find('/', start);
        end = end == std::string_view::npos ? relative.size() : end;
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".")
        {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// root without its trailing slashes ("/" stays).
std::string_view trimmed(std::string_view root)
{
    while (root.size() > 1 && root.back() == '/')
    {
        root.remove_suffix(1);
    }
    return root;
}

// The part of an absolute path below root, or false when it does not lie below it.
bool below(std::string_view root, std::string_view path, std::string& relative)
{
    root = trimmed(root);
    const std::string_view prefix = root == "/" ? std::string_view() : root;
    // The slash test keeps /srv/shared2/x from counting as below /srv/shared, and the length test
    // refuses the root itself. Only text is compared; .. is left to walk.
    if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) || path[prefix.size()] != '/')
    {
        return false;
    }
    relative = std::string(path.substr(prefix.size() + 1));
    return true;
}

// An absolute link target below root as written, or below the path root resolves to.
bool targetBelow(const char* root, std::string_view target, std::string& relative)
{
    if (below(root, target, relative))
    {
        return true;
    }
    // realpath allocates the result when given no buffer, hence the free; it is null when root
    // cannot be resolved.
    const std::unique_ptr<char, decltype(&free)> real(realpath(root, nullptr), &free);
    return real && below(real.get(), target, relative);
}

int openOwnFile(int dir, const std::string& name, struct stat* st)
{
    // Looked at before it is opened: opening a device may already act on it.
    struct stat seen {};
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return -1;
    }
    if (S_ISLNK(seen.st_mode))
    {
        // walk takes ELOOP as the sign of a link it may follow.
        return failWith(ELOOP);
    }
    if (!S_ISREG(seen.st_mode))
    {
        return failWith(EINVAL);
    }
    const int fd = openat(dir, name.c_str(), kFileFlags);
    if (fd < 0)
    {
        return -1;
    }
    Descriptors owned;
    owned.list.push_back(fd);
    // Checked again on the descriptor, since the name may have come to mean another file after the
    // first look.
    if (fstat(fd, st) != 0)
    {
        return -1;
    }
    if (!S_ISREG(st->st_mode))
    {
        return failWith(EINVAL);
    }
    if (st->st_nlink != 1)
    {
        return failWith(EMLINK);
    }
    if (credentialFile(*st))
    {
        return failWith(EPERM);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        return -1;
    }
    // Hands the descriptor to the caller; owned would otherwise close it.
    owned.list.clear();
    return fd;
}

// Walks relative below the root descriptor; ".." may climb back, never above root.
int walk(const char* root, int rootFd, const std::string& relative, bool follow, struct stat* st)
{
    const std::vector<std::string_view> parts = components(relative);
    if (parts.empty())
    {
        return failWith(EINVAL);
    }
    Descriptors dirs;
    std::vector<std::string_view> names;
    for (size_t index = 0; index < parts.size(); ++index)
    {
        const std::string part(parts[index]);
        const int current = dirs.list.empty() ? rootFd : dirs.list.back();
        const bool last = index + 1 == parts.size();
        // Returns to the folder opened before instead of opening .., which leads elsewhere if the
        // folder was moved meanwhile. a/../b opens a, closes it and looks for b in the root; ../b
        // fails with EXDEV.
        if (part == "..")
        {
            if (dirs.list.empty())
            {
                return failWith(EXDEV);
            }
            close(dirs.list.back());
            dirs.list.pop_back();
            // names stays in step with dirs, as relative link targets are built from it.
            names.pop_back();
            if (last)
            {
                return failWith(EINVAL);
            }
            continue;
        }
        if (!last)
        {
            const int next = openat(current, part.c_str(), kDirectoryFlags);
            struct stat seen {};
            if (next < 0 && errno == ENOTDIR && fstatat(current, part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(seen.st_mode))
            {
                // Said of a link to a folder too, when asked for a folder without following.
                return failWith(ELOOP);
            }
            if (next < 0)
            {
                return -1;
            }
            dirs.list.push_back(next);
            names.push_back(parts[index]);
            continue;
        }
        const int fd = openOwnFile(current, part, st);
        if (fd >= 0 || errno != ELOOP || !follow)
        {
            return fd;
        }
        char target[PATH_MAX];
        const ssize_t length = readlinkat(current, part.c_str(), target, sizeof target);
        // readlinkat cuts a long target short without an error, so a full buffer counts as too
        // long.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        {
            return failWith(length < 0 ? errno : ENAMETOOLONG);
        }
        const std::string_view text(target, static_cast<size_t>(length));
        std::string next;
        if (text.front() == '/')
        {
            if (!targetBelow(root, text, next))
            {
                return failWith(EXDEV);
            }
        }
        else
        {
            // A relative target starts at the link's folder: for a/b/l pointing to ../c, a/b/../c
            // is walked and ends at a/c.
            for (const std::string_view name : names)
            {
                next.append(name).append("/");
            }
            next.append(text);
        }
        // follow is off now, so a target that is itself a link fails and the recursion stays one
        // level deep.
        return walk(root, rootFd, next, false, st);
    }
    return failWith(EINVAL);
}
} // namespace

int w_open_shared_file(const char* root, const char* path, int follow, struct stat* st)
{
    std::string relative;
    if (root == nullptr || path == nullptr || st == nullptr || !below(root, path, relative))
    {
        return failWith(EINVAL);
    }
    Descriptors rootFd;
    // No O_NOFOLLOW here: root itself may be a link.
    const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    rootFd.list.push_back(fd);
    return walk(root, fd, relative, follow != 0, st);
}
