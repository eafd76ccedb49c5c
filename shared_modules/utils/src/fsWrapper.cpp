#include "fsWrapper.hpp"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int CREATE_ATTEMPTS = 16;

std::string temporaryName(const std::string& target)
{
    static std::atomic<unsigned long> s_counter {0};
    return target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(s_counter.fetch_add(1));
}
} // namespace

FsWrapper::~FsWrapper()
{
    discard();
}

void FsWrapper::discard() noexcept
{
    if (m_file != nullptr)
    {
        std::fclose(m_file);
        m_file = nullptr;
        ::unlink(m_temporary.c_str());
    }
    m_temporary.clear();
    m_target.clear();
}

FILE* FsWrapper::openOutput(const std::string& target)
{
    discard();
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt)
    {
        auto name = temporaryName(target);
        // Same mode as a plain create would give: the umask decides.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
            {
                continue;
            }
            break;
        }
        m_file = ::fdopen(fd, "wb");
        if (m_file == nullptr)
        {
            ::close(fd);
            ::unlink(name.c_str());
            break;
        }
        m_temporary = std::move(name);
        m_target = target;
        return m_file;
    }
    throw std::runtime_error("Failed to open output file");
}

void FsWrapper::commitOutput()
{
    if (m_file == nullptr)
    {
        return;
    }
    const bool written = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!written || !closed || ::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        throw std::runtime_error("Failed to write output file");
    }
    m_temporary.clear();
    m_target.clear();
}
