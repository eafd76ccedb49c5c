// The C face of ReplacingFile: w_replace_open, its FILE*, commit and abort.
#include <replacing_file/replace_file.h>

#include <cerrno>
#include <new>
#include <utility>
#include <variant>

#include <unistd.h>

#include <replacing_file/replacingFile.hpp>

namespace
{
// A finished or failed replacement has a null impl, which gives null here, so callers that use the
// result test impl first.
base::ReplacingFile* fileOf(const w_replace_t* replace)
{
    return static_cast<base::ReplacingFile*>(replace->impl);
}

// The stream is on a copy of the fd, so closing it leaves the fd for commit().
int closeStream(w_replace_t* replace)
{
    if (replace->fp == nullptr)
    {
        return 0;
    }
    // The flush error is kept before fclose can change errno, and the stream is closed even when
    // the flush failed. EIO stands in when a failed stream left no errno.
    const bool flushed = std::fflush(replace->fp) == 0 && !std::ferror(replace->fp);
    const int flushError = errno;
    const bool closed = std::fclose(replace->fp) == 0;
    replace->fp = nullptr;
    if (!flushed)
    {
        errno = flushError != 0 ? flushError : EIO;
        return -1;
    }
    return closed ? 0 : -1;
}

// Deleting a replacement that was not committed also closes and removes its temporary. The null
// impl marks it finished, so a second call does nothing.
void finish(w_replace_t* replace)
{
    delete fileOf(replace);
    replace->impl = nullptr;
}
} // namespace

extern "C" int w_replace_open(const char* target, int new_file_mode, w_replace_t* out)
{
    *out = w_replace_t {};
    if (target == nullptr || *target == '\0')
    {
        errno = EINVAL;
        return -1;
    }
    base::ReplaceOptions options;
    if (new_file_mode >= 0)
    {
        options.newFileMode = static_cast<mode_t>(new_file_mode);
    }
    auto opened = base::ReplacingFile::open(target, options);
    if (auto* failed = std::get_if<base::ReplaceFailure>(&opened))
    {
        errno = failed->code.value() != 0 ? failed->code.value() : EIO;
        return -1;
    }
    // If the allocation fails, nothing has been moved out of opened, whose destructor then removes
    // the temporary.
    out->impl = new (std::nothrow) base::ReplacingFile(std::get<base::ReplacingFile>(std::move(opened)));
    if (out->impl == nullptr)
    {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

extern "C" int w_replace_fd(const w_replace_t* replace)
{
    return replace->impl != nullptr ? fileOf(replace)->fd() : -1;
}

// The copied descriptor shares its file offset with w_replace_fd, but the stream buffers: bytes
// written both ways land in order only if the stream is flushed in between. Null after a finished
// replacement or with errno from dup or fdopen.
extern "C" FILE* w_replace_fp(w_replace_t* replace)
{
    if (replace->fp == nullptr && replace->impl != nullptr)
    {
        const int copy = ::dup(fileOf(replace)->fd());
        if (copy < 0)
        {
            return nullptr;
        }
        replace->fp = ::fdopen(copy, "w");
        if (replace->fp == nullptr)
        {
            ::close(copy);
        }
    }
    return replace->fp;
}

// The pointer is into the replacement itself and ends with commit or abort.
extern "C" const char* w_replace_temporary(const w_replace_t* replace)
{
    return replace->impl != nullptr ? fileOf(replace)->temporary().c_str() : nullptr;
}

extern "C" int w_replace_commit(w_replace_t* replace)
{
    replace->unsynced_errno = 0;
    if (replace->impl == nullptr)
    {
        errno = EBADF;
        return -1;
    }
    // The stream is emptied first, since the fsync in commit() covers just what has reached the
    // file. If that fails the target is not touched; errno is put back because finish closes and
    // unlinks.
    if (closeStream(replace) != 0)
    {
        const int error = errno;
        finish(replace);
        errno = error;
        return -1;
    }
    const auto failure = fileOf(replace)->commit();
    finish(replace);
    if (!failure)
    {
        return 0;
    }
    // The target already has the new content, so this counts as success and the error goes to
    // unsynced_errno alone.
    if (failure->stage == base::ReplaceFailure::Stage::Unsynced)
    {
        replace->unsynced_errno = failure->code.value();
        return 0;
    }
    errno = failure->code.value() != 0 ? failure->code.value() : EIO;
    return -1;
}

// Closing the stream may still write its buffer, but into the temporary that finish then removes.
// errno is kept so that a caller can abort first and report its own error afterwards.
extern "C" void w_replace_abort(w_replace_t* replace)
{
    const int saved = errno;
    if (replace->fp != nullptr)
    {
        std::fclose(replace->fp);
        replace->fp = nullptr;
    }
    finish(replace);
    errno = saved;
}
