// HeldLogFile: the held descriptor checked against the path, reopened after a rotation.
#include <held_log_file/heldLogFile.hpp>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The descriptor may have been closed behind the logger's back and its number given to
// another file, which must not get the lines.
bool HeldLogFile::stillHeld() const
{
    struct stat st {};
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

bool HeldLogFile::pathNamesHeld() const
{
    struct stat st {};
    return fstatat(AT_FDCWD, m_path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device &&
           st.st_ino == m_inode;
}

bool HeldLogFile::reopen(const Open& open)
{
    const int fd = open(m_path);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
    {
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        errno = error;
        return false;
    }
    close();
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

void HeldLogFile::append(std::string_view data, const Open& open)
{
    const bool held = stillHeld();
    if (!held)
    {
        m_fd = -1;
    }
    if (!held || !pathNamesHeld())
    {
        if (!reopen(open))
        {
            const int error = errno;
            // Rotated while no descriptor is left: the line goes after the rotated ones.
            if (!held || (error != EMFILE && error != ENFILE))
            {
                close();
                return;
            }
        }
    }
    writeWhole(m_fd, data);
}

void HeldLogFile::close()
{
    if (stillHeld())
    {
        ::close(m_fd);
    }
    m_fd = -1;
}
