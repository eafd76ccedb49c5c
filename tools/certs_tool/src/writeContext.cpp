// openWriteContext: the bundle's lock taken and the bundle loaded under it.
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{

// Builds the state a write to the bundle needs and owns it until it is destroyed or moved from.
// openWriteContext checks the paths, opens the directory, takes the lock and only then opens and
// reads the bundle, so the bytes, identity and generation it records were all read under the lock.
// A failure at any step drops the partly built context, which gives back the lock and descriptors
// already held. Moving a context hands those over and leaves the source with nothing to close.
WriteContext::WriteContext(WriteContext&& other) noexcept
{
    *this = std::move(other);
}

WriteContext& WriteContext::operator=(WriteContext&& other) noexcept
{
    // A self-move would otherwise release the very lock and descriptors it is about to keep.
    if (this != &other)
    {
        // What this object already holds has to go first, because the assignments below overwrite
        // its descriptor numbers and would leak them.
        release();
        command = std::move(other.command);
        bundlePath = std::move(other.bundlePath);
        servedLeaf = other.servedLeaf;
        writer = std::move(other.writer);
        bundleName = std::move(other.bundleName);
        clock = std::move(other.clock);
        fileOps = std::move(other.fileOps);
        // Leaving -1 behind stops the source's destructor from closing a descriptor that now
        // belongs here.
        directoryFd = std::exchange(other.directoryFd, -1);
        bundleFd = std::exchange(other.bundleFd, -1);
        lock = std::move(other.lock);
        bundleBytes = std::move(other.bundleBytes);
        identity = std::move(other.identity);
        certificates = std::move(other.certificates);
        pemClean = other.pemClean;
        // A moved-from optional still counts as holding a value, so the source is emptied
        // explicitly.
        block = std::exchange(other.block, std::nullopt);
        currentGeneration = other.currentGeneration;
    }
    return *this;
}

WriteContext::~WriteContext()
{
    release();
}

void WriteContext::release() noexcept
{
    lock.reset();
    if (bundleFd != -1)
    {
        ::close(bundleFd);
        // With -1 stored, a second release(), such as the destructor's after a move, closes
        // nothing.
        bundleFd = -1;
    }
    if (directoryFd != -1)
    {
        ::close(directoryFd);
        directoryFd = -1;
    }
}

WriteContextResult openWriteContext(WriteRequest request)
{
    WriteContextResult result;
    auto fail = [&](const std::string& text)
    {
        // Resetting the context runs its destructor, so no error result carries a lock or an open
        // descriptor.
        result.context.reset();
        result.code = 2;
        result.message = request.command + ": " + text;
        return std::move(result);
    };
    if (request.bundlePath.empty())
    {
        return fail("no CA bundle path to write");
    }
    const std::filesystem::path& bundlePath = request.bundlePath;
    std::filesystem::path directory = bundlePath.has_parent_path() ? bundlePath.parent_path() : ".";
    std::string name = bundlePath.filename().string();
    if (name.empty() || name == "." || name == "..")
    {
        return fail("the configured CA bundle path is not a file: " + bundlePath.string());
    }
    std::filesystem::path lockPath =
        request.lockPath.empty() ? std::filesystem::path(bundlePath.string() + ".lock") : request.lockPath;
    // Only the file name of lockPath is used below, relative to the bundle's directory, so a lock
    // path elsewhere would silently name another file. The comparison is of path text; a bare file
    // name passes.
    if (lockPath.has_parent_path() && lockPath.parent_path() != directory)
    {
        return fail("the lock file must live in the bundle's own directory: " + lockPath.string());
    }

    WriteContext& context = result.context.emplace();
    // Copied, not moved: fail() still reads request.command for its messages.
    context.command = request.command;
    context.bundlePath = bundlePath;
    context.servedLeaf = request.servedLeaf;
    context.writer = request.writer;
    context.bundleName = name;
    context.clock = withSystemDefaults(std::move(request.clock));
    context.fileOps = std::move(request.fileOps);

    context.directoryFd = ::openat(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (context.directoryFd < 0)
    {
        int error = errno;
        return fail("cannot open the CA bundle's directory " + directory.string() + " (" + errnoText(error) + ")");
    }
    LockResult locked =
        acquireBundleLock(context.directoryFd, lockPath.filename().string(), lockPath.string(), request.lockOp);
    if (!locked.lock)
    {
        return fail(locked.message);
    }
    context.lock = std::make_unique<FileLock>(std::move(*locked.lock));

    const std::string shown = bundlePath.string();
    // O_NOFOLLOW turns a symlink as last component into ELOOP, and O_NONBLOCK keeps the open of a
    // FIFO from waiting for a writer, so the file type check below gets to run.
    context.bundleFd = ::openat(context.directoryFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (context.bundleFd < 0)
    {
        int error = errno;
        if (error == ENOENT)
        {
            return fail("bundle not found at " + shown + "; provision it and run 'kelto-manager-certs stamp'");
        }
        if (error == ELOOP)
        {
            return fail("refusing to follow a symlink at " + shown);
        }
        return fail("CA bundle cannot be opened: " + shown + " (" + errnoText(error) + ")");
    }
    struct stat status {};
    if (::fstat(context.bundleFd, &status) != 0)
    {
        int error = errno;
        return fail("CA bundle cannot be read: " + shown + " (" + errnoText(error) + ")");
    }
    if (!S_ISREG(status.st_mode))
    {
        return fail("CA bundle is not a regular file: " + shown);
    }
    CappedRead read = readCapped(context.bundleFd);
    if (read.errorNumber != 0)
    {
        return fail("CA bundle cannot be read: " + shown + " (" + errnoText(read.errorNumber) + ")");
    }
    if (read.overCap)
    {
        return fail("CA bundle is larger than the 1 MiB cap: " + shown);
    }
    context.bundleBytes = std::move(read.bytes);
    context.identity.device = static_cast<uint64_t>(status.st_dev);
    context.identity.inode = static_cast<uint64_t>(status.st_ino);
    context.identity.uid = status.st_uid;
    context.identity.gid = status.st_gid;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    context.identity.mode = status.st_mode & 07777;
    context.identity.sha256 = sha256Hex(context.bundleBytes);
    if (context.identity.sha256.empty())
    {
        return fail("cannot hash the CA bundle at " + shown);
    }
    ca_bundle::ParsedBundle parsed = ca_bundle::parseBundle(context.bundleBytes);
    context.certificates = std::move(parsed.certificates);
    context.pemClean = parsed.wellFormed;
    context.block = std::move(parsed.publication);
    if (!context.pemClean)
    {
        return fail("existing bundle at " + shown + " is malformed; refusing to write");
    }
    // A missing block and a generation of zero or less both count as 0.
    context.currentGeneration = context.block && context.block->generation > 0 ? context.block->generation : 0;
    return result;
}
} // namespace manager_certs
