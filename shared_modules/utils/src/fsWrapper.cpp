// FsWrapper: a download written to a temporary file beside its target and moved over it
// only after success.
#include "fsWrapper.hpp"

#include <stdexcept>
#include <utility>
#include <variant>

#include <unistd.h>

#include <log_hook/logHook.hpp>

// Gives a download a stdio stream over a temporary replacement file and puts it in place only on
// commit. Opening pairs the stream with the replacement, and anything uncommitted is dropped here
// or at the next opening.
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
    }
    m_replacement.reset();
}

FILE* FsWrapper::openOutput(const std::string& target)
{
    discard();
    auto opened = base::ReplacingFile::open(target);
    if (auto* file = std::get_if<base::ReplacingFile>(&opened))
    {
        // The stream has its own descriptor: closing it leaves the replacement's.
        const int fd = ::dup(file->fd());
        m_file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (m_file != nullptr)
        {
            m_replacement = std::move(*file);
            return m_file;
        }
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
    throw std::runtime_error("Failed to open output file");
}

void FsWrapper::commitOutput()
{
    if (m_file == nullptr)
    {
        return;
    }
    const bool flushed = std::fflush(m_file) == 0;
    const bool closed = std::fclose(m_file) == 0;
    // Cleared before any throw, so that discard() cannot close the stream twice.
    m_file = nullptr;
    auto replacement = std::move(m_replacement);
    m_replacement.reset();
    // A buffered write may fail only at flush or close, so both must succeed before the target is
    // replaced.
    if (!flushed || !closed)
    {
        throw std::runtime_error("Failed to write output file");
    }
    if (const auto failure = replacement->commit())
    {
        // The Unsynced stage only earns a warning; other failures throw.
        if (failure->stage != base::ReplaceFailure::Stage::Unsynced)
        {
            throw std::runtime_error("Failed to write output file");
        }
        log_hook::write(log_hook::Level::Warning, failure->message);
    }
}
