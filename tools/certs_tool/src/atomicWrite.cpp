// The CA bundle's atomic write: a temporary beside it, synced, owned and renamed over it.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certs_tool/publication.hpp"

namespace manager_certs
{
namespace
{
int opOpenat(const FileOps& ops, int directory, const char* name, int flags, mode_t mode)
{
    return ops.openat ? ops.openat(directory, name, flags, mode) : ::openat(directory, name, flags, mode);
}

ssize_t opWrite(const FileOps& ops, int fd, const void* data, size_t length)
{
    return ops.write ? ops.write(fd, data, length) : ::write(fd, data, length);
}

int opFsync(const FileOps& ops, int fd, bool directory)
{
    return ops.fsync ? ops.fsync(fd, directory) : ::fsync(fd);
}

int opFchown(const FileOps& ops, int fd, uid_t uid, gid_t gid)
{
    return ops.fchown ? ops.fchown(fd, uid, gid) : ::fchown(fd, uid, gid);
}

int opFchmod(const FileOps& ops, int fd, mode_t mode)
{
    return ops.fchmod ? ops.fchmod(fd, mode) : ::fchmod(fd, mode);
}

int opClose(const FileOps& ops, int fd)
{
    return ops.close ? ops.close(fd) : ::close(fd);
}

int opRenameat(const FileOps& ops, int from, const char* oldName, int to, const char* newName)
{
    return ops.renameat ? ops.renameat(from, oldName, to, newName) : ::renameat(from, oldName, to, newName);
}

// Appends 16 hex digits made from two 32-bit draws, zero-padded so the length is fixed: a value of
// 31 gives name.tmp.000000000000001f. The 17th byte of the buffer is for the terminator.
std::string temporaryNameFor(const std::string& name)
{
    std::random_device random;
    uint64_t value = (static_cast<uint64_t>(random()) << 32) | static_cast<uint32_t>(random());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, value);
    return name + ".tmp." + hex;
}

// Reopens the bundle by name and reports whether it is still the file that was read. A replaced
// file shows in the device or inode, an edit in place shows in the digest, and any failure to open
// or read counts as changed.
bool targetUnchanged(int directoryFd, const std::string& name, const FileIdentity& expected, const FileOps& ops)
{
    // O_NOFOLLOW refuses a symlink put in the bundle's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO before the regular-file test below.
    int fd = opOpenat(ops, directoryFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
    {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    CappedRead read;
    if (ok)
    {
        read = readCapped(fd);
        ok = read.errorNumber == 0 && !read.overCap;
    }
    ::close(fd);
    return ok && static_cast<uint64_t>(status.st_dev) == expected.device &&
           static_cast<uint64_t>(status.st_ino) == expected.inode && sha256Hex(read.bytes) == expected.sha256;
}
} // namespace

// Shared exit for failures after the temporary exists: closes it if still open, removes it and
// fills result. Callers save errno first, since the close and the unlink may overwrite it.
void abandonTemporary(AtomicWriteResult& result,
                      int directoryFd,
                      const std::string& temporaryName,
                      int& temporaryFd,
                      const FileOps& ops,
                      int errorNumber,
                      const std::string& message)
{
    if (temporaryFd != -1)
    {
        opClose(ops, temporaryFd);
        // The caller's variable is reset through the reference, so a later call cannot close the
        // same number again.
        temporaryFd = -1;
    }
    ::unlinkat(directoryFd, temporaryName.c_str(), 0);
    result.ok = false;
    // A failure reported with errno 0 becomes EIO, so a caller reading errorNumber does not take
    // it for success.
    result.errorNumber = errorNumber == 0 ? EIO : errorNumber;
    result.message = message;
}

// Writes and flushes a temporary, gives it the old file's owner and mode, flushes again, checks
// the bundle is unchanged, then renames. Until the rename succeeds the bundle at name is
// untouched, so readers see either the whole old file or the whole new one.
AtomicWriteResult writeAtomically(int directoryFd,
                                  const std::string& name,
                                  std::string_view bytes,
                                  const FileIdentity& expected,
                                  const FileOps& ops)
{
    AtomicWriteResult result;
    std::string temporary;
    int fd = -1;
    // Only a name collision is retried, with a fresh random name and at most ten times. Another
    // error, such as a missing permission, would come back with any name and returns at once.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt)
    {
        temporary = temporaryNameFor(name);
        // O_EXCL guarantees that this call created the file, so a later unlink does not remove
        // somebody else's. Mode 0600 keeps it private until the final owner and mode are set.
        fd = opOpenat(ops, directoryFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            break;
        }
        int error = errno;
        if (error != EEXIST)
        {
            result.errorNumber = error == 0 ? EIO : error;
            result.message = "cannot create a temporary beside " + name + " (" + errnoText(error) + ")";
            return result;
        }
    }
    if (fd < 0)
    {
        result.errorNumber = EEXIST;
        result.message = "cannot find a free temporary name beside " + name;
        return result;
    }

    auto abandon = [&](int error, const std::string& message)
    {
        abandonTemporary(result, directoryFd, temporary, fd, ops, error, message);
        return result;
    };

    std::size_t written = 0;
    // A write may take fewer bytes than asked. With 8000 bytes and a first result of 5000, the
    // next pass starts at offset 5000 and asks for 3000.
    while (written < bytes.size())
    {
        ssize_t n = opWrite(ops, fd, bytes.data() + written, bytes.size() - written);
        if (n < 0)
        {
            int error = errno;
            if (error == EINTR)
            {
                continue;
            }
            return abandon(error, "cannot write the new bundle (" + errnoText(error) + ")");
        }
        // Zero bytes written sets no errno and would repeat this loop without end, so it is turned
        // into EIO.
        if (n == 0)
        {
            return abandon(EIO, "cannot write the new bundle (no progress)");
        }
        written += static_cast<std::size_t>(n);
    }
    if (opFsync(ops, fd, false) != 0)
    {
        int error = errno;
        return abandon(error, "cannot flush the new bundle (" + errnoText(error) + ")");
    }
    // Ownership goes before the mode because changing the owner can clear the set-user-ID and
    // set-group-ID bits, and so that the new mode does not apply while the file still has its
    // creator's ownership.
    if (opFchown(ops, fd, expected.uid, expected.gid) != 0)
    {
        int error = errno;
        return abandon(error, "cannot set the new bundle's owner (" + errnoText(error) + ")");
    }
    if (opFchmod(ops, fd, expected.mode) != 0)
    {
        int error = errno;
        return abandon(error, "cannot set the new bundle's mode (" + errnoText(error) + ")");
    }
    // The first flush came before the owner and mode changed. This one gets them to disk before
    // the rename makes the file visible under the bundle's name.
    if (opFsync(ops, fd, false) != 0)
    {
        int error = errno;
        return abandon(error, "cannot flush the new bundle's metadata (" + errnoText(error) + ")");
    }
    // Left until the new file is complete, to keep the gap between this comparison and the rename
    // short.
    if (!targetUnchanged(directoryFd, name, expected, ops))
    {
        return abandon(EAGAIN, "destination changed since it was read; aborting without publishing");
    }
    // fd is cleared before closing because a failed close may already have released the number.
    // Otherwise abandon would close it a second time, perhaps hitting an unrelated descriptor.
    int closing = fd;
    fd = -1;
    if (opClose(ops, closing) != 0)
    {
        int error = errno;
        return abandon(error, "cannot close the new bundle (" + errnoText(error) + ")");
    }
    // Both names are in the same directory, hence on one filesystem, which is what lets rename
    // replace the bundle in a single step.
    if (opRenameat(ops, directoryFd, temporary.c_str(), directoryFd, name.c_str()) != 0)
    {
        int error = errno;
        return abandon(error, "cannot publish the new bundle (" + errnoText(error) + ")");
    }
    // From here the new bundle is in place and cannot be withdrawn, so a failed directory flush
    // leaves ok true and sets directoryNotFlushed. The flush makes the rename itself survive a
    // crash.
    result.ok = true;
    if (opFsync(ops, directoryFd, true) != 0)
    {
        int error = errno == 0 ? EIO : errno;
        result.directoryNotFlushed = true;
        result.errorNumber = error;
        result.message = "published, but the directory could not be flushed (" + errnoText(error) + ")";
    }
    return result;
}
} // namespace manager_certs
