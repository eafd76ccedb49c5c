// The key store's master key file: read, or made private and synced under its name.
#include "masterKey.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "sealedRecord.hpp"

namespace vault
{
namespace
{
// Reads the master key file or creates it, reporting system call failures as std::system_error
// with the path. Creation writes and syncs the key under a temporary name, links it to the real
// name and then syncs the directory, so a reader never finds a partly written key. If the name is
// already taken, creation falls back to reading the key that is there. Descriptor closes the open
// files on every way out, exceptions included.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and does not close the number a second time.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

[[noreturn]] void fail(int error, const std::string& what, const std::string& path)
{
    throw std::system_error(error, std::system_category(), what + " the master key file '" + path + "'");
}

// Continues after short writes and interrupted calls. A write of 0 bytes sets no errno, so it is
// reported as EIO.
void writeAll(int fd, const unsigned char* data, size_t size, const std::string& path)
{
    while (size > 0)
    {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            fail(written < 0 ? errno : EIO, "Cannot write", path);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Syncing the file alone does not make its new directory entry durable; this does.
void syncDirectory(const std::filesystem::path& directory, const std::string& path)
{
    const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    {
        fail(errno, "Cannot sync the directory of", path);
    }
}
} // namespace

// Only a missing file gives an empty result. Other failures throw, so that masterKeyForWriting
// does not take an unreadable key for an absent one and create another.
std::optional<SecretBytes> readMasterKey(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
    {
        if (errno == ENOENT)
        {
            return std::nullopt;
        }
        fail(errno, "Cannot read", path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
    {
        fail(errno, "Cannot read", path);
    }
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(MASTER_KEY_SIZE))
    {
        throw std::runtime_error("The master key file '" + path + "' does not hold a key of " +
                                 std::to_string(MASTER_KEY_SIZE) + " bytes");
    }
    SecretBytes key(MASTER_KEY_SIZE);
    size_t done = 0;
    // Reads on from where a short read ended: after 20 of 32 bytes the next call asks for 12. An
    // early end of file becomes EIO.
    while (done < MASTER_KEY_SIZE)
    {
        const auto got = ::read(fd.get(), key.bytes.data() + done, MASTER_KEY_SIZE - done);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            fail(got < 0 ? errno : EIO, "Cannot read", path);
        }
        done += static_cast<size_t>(got);
    }
    return key;
}

SecretBytes createMasterKey(const std::string& path)
{
    const std::filesystem::path target(path);
    // "var/keystore.key" gives "var"; a bare file name gives the current directory.
    const auto directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
    {
        fail(error.value(), "Cannot create the directory of", path);
    }

    SecretBytes key(MASTER_KEY_SIZE);
    if (RAND_bytes(key.bytes.data(), static_cast<int>(MASTER_KEY_SIZE)) != 1)
    {
        throw std::runtime_error("Error generating random bytes for the master key");
    }
    // mkostemp creates the file with mode 0600, so it is never readable by others.
    auto temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's in place, so temporary then holds the real name. The file sits in
    // the target's directory because link cannot cross file systems.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
    {
        fail(errno, "Cannot create", path);
    }
    try
    {
        writeAll(fd.get(), key.bytes.data(), key.bytes.size(), path);
        // Both results are checked before the link, as a delayed write error may surface only
        // here.
        if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        {
            fail(errno, "Cannot write", path);
        }
        // link, unlike rename, never replaces a key that another writer put there first.
        if (::link(temporary.c_str(), path.c_str()) != 0)
        {
            // Saved first, because unlink may overwrite errno.
            const int linkError = errno;
            ::unlink(temporary.c_str());
            if (linkError == EEXIST)
            {
                // If the other file has vanished again by now, the result is empty and the EEXIST
                // error is reported below.
                if (auto existing = readMasterKey(path))
                {
                    return std::move(*existing);
                }
            }
            fail(linkError, "Cannot create", path);
        }
        ::unlink(temporary.c_str());
    }
    catch (...)
    {
        ::unlink(temporary.c_str());
        throw;
    }
    // A failure here still throws, but the key file already exists under its name and the next
    // readMasterKey finds it.
    syncDirectory(directory, path);
    return key;
}
} // namespace vault
