// Copies, moves and temporary files, for the enrollment daemon's journals and stores,
// the shared files and the log rotation: a failed copy keeps its source.
#include <shared/file_copy.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/safe_open.h>

#include "alloc_fatal.h"
#include "file_internal.h"
#include "safe_open_internal.h"

using namespace file_io;

namespace
{
constexpr size_t kCopyBlock = 4096;

// Copies one stream into another; 0, or the step that failed.
enum class CopyResult
{
    Done,
    ReadFailed,
    WriteFailed
};

// Copies from the current position of in to its end. Done does not yet mean the data is in the
// file: stdio may still hold the last part, so the callers that finish a copy also check fclose.
CopyResult copyStream(FILE* in, FILE* out)
{
    char buffer[kCopyBlock];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
    {
        if (fwrite(buffer, 1, got, out) != got)
        {
            return CopyResult::WriteFailed;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    return ferror(in) ? CopyResult::ReadFailed : CopyResult::Done;
}
} // namespace

// Empties dst and copies src into it from the current offset of src. ftruncate does not move the
// offset of dst, so dst has to stand at its start.
int w_copy_fd(int src, int dst)
{
    if (ftruncate(dst, 0) != 0)
    {
        return -1;
    }
    char buffer[kCopyBlock];
    for (;;)
    {
        const ssize_t got = read(src, buffer, sizeof buffer);
        // A signal arrived before any byte was read; the read is simply repeated.
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return got == 0 ? 0 : -1;
        }
        // write may take less than it was given: if 1000 of 4096 bytes go out, the next round
        // sends 3096 from buffer + 1000.
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = write(dst, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
            {
                continue;
            }
            if (put <= 0)
            {
                // A write of zero bytes sets no errno, so EIO is supplied for the caller to
                // report.
                return put == 0 ? failWith(EIO) : -1;
            }
            done += put;
        }
    }
}

// Tries rename first, which moves the file in one step, and copies when that fails, as it does
// between file systems. The source is removed only after the copy has been closed without error; a
// failed copy can leave a partly written destination.
int w_move_file_nofollow(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    mdebug1("Couldn't rename '%s' to '%s': %s (%d). Copying it instead.", source, destination, strerror(errno), errno);

    const auto copyFailed = [&]
    {
        // Logging may change errno, so it is saved and put back for the caller.
        const int error = errno;
        merror("Couldn't copy '%s' to '%s': %s (%d).", source, destination, strerror(error), error);
        errno = error;
        return -1;
    };
    Fd in(w_open_path_nofollow(source, kReadFlags, 0));
    struct stat st {};
    if (in.get() < 0 || fstat(in.get(), &st) != 0)
    {
        return copyFailed();
    }
    // The source's permission bits, less the umask, apply only if the destination is created here;
    // an existing one keeps its own.
    Fd out(w_open_path_nofollow(destination, kCreateFlags, st.st_mode & 07777));
    // close can report a write error that was delayed, so its result counts as part of the copy.
    // release hands the descriptor over, or the destructor would close it again.
    if (out.get() < 0 || w_copy_fd(in.get(), out.get()) != 0 || close(out.release()) != 0)
    {
        return copyFailed();
    }
    in.reset();
    // The copy is complete by now, so failing to remove the source only logs a warning; the result
    // is still 0 and both files remain.
    if (unlink(source) != 0)
    {
        mwarn("Couldn't remove '%s' once copied to '%s': %s (%d).", source, destination, strerror(errno), errno);
    }
    return 0;
}

// Makes a temporary file next to source with the same permission bits, fills it if copy is set,
// and returns it open for writing. out is set only on success, and the caller then owns both its
// name and its stream.
int TempFile(temp_file_t* out, const char* source, int copy)
{
    // A source whose temporary name would be longer is refused, never cut.
    char name[256];
    // The suffix takes 7 characters: a source of 248 makes a name of 255, which fits with its
    // terminator, while one of 249 is refused.
    if (snprintf(name, sizeof name, "%s.XXXXXX", source) >= static_cast<int>(sizeof name))
    {
        return -1;
    }
    // mkstemp makes the file 0600 as it is; the umask is the whole process's and
    // is never toggled, or a folder another thread makes meanwhile loses its bits.
    Fd fd(mkstemp(name));
    if (fd.get() < 0)
    {
        return -1;
    }
    // Cleans up while fd still owns the descriptor; once the stream has it, failures must use
    // fclose instead.
    const auto discard = [&]
    {
        fd.reset();
        unlink(name);
        return -1;
    };
    FILE* in = fopenRegular(source, "r");
    struct stat st {};
    if (stat(source, &st) != 0)
    {
        mdebug1("(1118): Could not retrieve information of file '%s' due to [(%d)-(%s)].", source, errno, strerror(errno));
    }
    else if (fchmod(fd.get(), st.st_mode & 07777) != 0)
    {
        if (in)
        {
            fclose(in);
        }
        return discard();
    }
    FILE* stream = fdopen(fd.get(), "w");
    if (stream == nullptr)
    {
        if (in)
        {
            fclose(in);
        }
        return discard();
    }
    // From here fclose(stream) closes the descriptor, so fd must let go of it.
    fd.release();
    if (copy && in != nullptr && copyStream(in, stream) != CopyResult::Done)
    {
        fclose(in);
        fclose(stream);
        unlink(name);
        return -1;
    }
    if (in)
    {
        fclose(in);
    }
    out->name = tv_dup_view(name);
    out->fp = stream;
    return 0;
}

// On the copying path the result is that of unlink, so -1 can also mean that the copy is complete
// but the source could not be removed.
int TV_MoveFile(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    mdebug1("Couldn't rename %s: %s", destination, strerror(errno));
    FILE* in = fopenRegular(source, "r");
    if (in == nullptr)
    {
        merror("Couldn't open file '%s'", source);
        return -1;
    }
    // Opening empties the destination, so it waits until the source is known to open.
    FILE* out = fopenRegularForWrite(destination, "w");
    if (out == nullptr)
    {
        // The source is the only copy left: keep it.
        merror("Couldn't open file '%s'", destination);
        fclose(in);
        return -1;
    }
    const CopyResult copied = copyStream(in, out);
    if (copied == CopyResult::ReadFailed)
    {
        merror("Couldn't read file '%s'", source);
    }
    if (copied == CopyResult::WriteFailed)
    {
        merror("Couldn't write file '%s'", destination);
    }
    fclose(in);
    // fclose stands first in the condition so that it runs whatever the copy gave. It flushes the
    // last buffered data, which can still fail, for instance on a full disk.
    if (fclose(out) != 0 && copied == CopyResult::Done)
    {
        merror("Couldn't write file '%s'", destination);
        return -1;
    }
    if (copied != CopyResult::Done)
    {
        return -1;
    }
    return unlink(source);
}

int rename_ex(const char* source, const char* destination)
{
    if (rename(source, destination) == 0)
    {
        return 0;
    }
    const int error = errno;
    merror_no_echo("(1124): Could not rename file '%s' to '%s' due to [(%d)-(%s)].",
                   source,
                   destination,
                   error,
                   strerror(error));
    errno = error;
    return -1;
}

// The X's in tmp_path are replaced in place, so it must be writable and end in XXXXXX. The file is
// left closed; the caller opens it by its new name.
int mkstemp_ex(char* tmp_path)
{
    const int fd = mkstemp(tmp_path);
    if (fd < 0)
    {
        merror_no_echo("(1128): Could not create temporary file '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        return -1;
    }
    if (fchmod(fd, 0600) != 0)
    {
        merror_no_echo("(1127): Could not chmod object '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        close(fd);
        if (unlink(tmp_path) != 0)
        {
            merror_no_echo("(1129): Could not unlink file '%s' due to [(%d)-(%s)].", tmp_path, errno, strerror(errno));
        }
        return -1;
    }
    close(fd);
    return 0;
}

// Mode 'b' copies in binary, 'a' appends to the destination, and any other letter replaces it.
int w_copy_file(const char* source, const char* destination, char mode, const char* text, int silent)
{
    FILE* in = fopenRegular(source, mode == 'b' ? "rb" : "r");
    if (in == nullptr)
    {
        if (!silent)
        {
            log_error(__FILE__, __LINE__, "w_copy_file", "At w_copy_file(): Couldn't open file '%s'", source);
        }
        return -1;
    }
    const int result = w_copy_stream(in, source, destination, mode, text, silent);
    fclose(in);
    return result;
}

// Writes text first, if given, then the rest of in from its current position. in stays open,
// because it belongs to the caller.
int w_copy_stream(FILE* in, const char* source, const char* destination, char mode, const char* text, int silent)
{
    // Returns -1 so that one expression can both log a failure and set the result.
    const auto fail = [&](const char* format, const char* file)
    {
        if (!silent)
        {
            log_error(__FILE__, __LINE__, "w_copy_file", format, file);
        }
        return -1;
    };
    FILE* out = fopenRegularForWrite(destination, mode == 'b' ? "wb" : mode == 'a' ? "a" : "w");
    if (out == nullptr)
    {
        return fail("At w_copy_file(): Couldn't open file '%s'", destination);
    }
    int result = 0;
    if (text != nullptr && fwrite(text, 1, strlen(text), out) != strlen(text))
    {
        result = fail("Couldn't write file '%s'", destination);
    }
    else
    {
        switch (copyStream(in, out))
        {
            case CopyResult::ReadFailed: result = fail("Couldn't read file '%s'", source); break;
            case CopyResult::WriteFailed: result = fail("Couldn't write file '%s'", destination); break;
            case CopyResult::Done: break;
        }
    }
    // The stream is closed in every case, but its error is reported only if nothing failed before,
    // so one copy logs one failure.
    if (fclose(out) != 0 && result == 0)
    {
        result = fail("Couldn't write file '%s'", destination);
    }
    return result;
}
