#include <shared/log_rotate.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <shared/debug_op.h>

namespace
{
constexpr size_t kChunk = 65536;

// Streams in into the gzip descriptor; true when every byte and the trailer were written.
bool compressInto(FILE* in, int fd)
{
    gzFile out = gzdopen(fd, "w");
    if (out == nullptr)
    {
        close(fd);
        return false;
    }
    std::vector<char> chunk(kChunk);
    bool ok = true;
    size_t got = 0;
    while (ok && (got = fread(chunk.data(), 1, chunk.size(), in)) > 0)
    {
        if (gzwrite(out, chunk.data(), static_cast<unsigned>(got)) != static_cast<int>(got))
        {
            int code = 0;
            merror("Compression error: %s", gzerror(out, &code));
            ok = false;
        }
    }
    if (ferror(in))
    {
        ok = false;
    }
    const int closed = gzclose(out);
    if (ok && closed != Z_OK)
    {
        merror("Compression error: %s", closed == Z_ERRNO ? strerror(errno) : zError(closed));
        ok = false;
    }
    return ok;
}
} // namespace

void TV_CompressLog(const char* path)
{
    char target[PATH_MAX];
    char temp[PATH_MAX];
    if (snprintf(target, sizeof target, "%s.gz", path) >= static_cast<int>(sizeof target) ||
        snprintf(temp, sizeof temp, "%s.gz.XXXXXX", path) >= static_cast<int>(sizeof temp))
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, ENAMETOOLONG, strerror(ENAMETOOLONG));
        return;
    }
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
    {
        return;
    }
    // A temporary of its own mode beside the archive: the process's umask stays as it is,
    // and no half-written .gz is ever visible under the final name.
    const int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0 || fchmod(fd, 0640) != 0)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", target, errno, strerror(errno));
        if (fd >= 0)
        {
            close(fd);
            unlink(temp);
        }
        fclose(in);
        return;
    }
    const int synced = dup(fd);
    bool ok = compressInto(in, fd);
    fclose(in);
    if (ok && (synced < 0 || fsync(synced) != 0))
    {
        merror("Compression error: %s", strerror(errno));
        ok = false;
    }
    if (synced >= 0)
    {
        close(synced);
    }
    if (!ok || rename(temp, target) != 0)
    {
        if (ok)
        {
            merror("(1124): Could not rename file '%s' to '%s' due to [(%d)-(%s)].", temp, target, errno,
                   strerror(errno));
        }
        unlink(temp);
        return;
    }
    if (unlink(path) != 0)
    {
        merror("Unable to delete '%s' due to '%s'", path, strerror(errno));
    }
}
