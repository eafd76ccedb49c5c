// Compressing a rotated log into its .gz archive, called by the rotation once a file
// has moved; the plain file stays whenever that fails.
#include <shared/log_rotate.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <replacing_file/replace_file.h>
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
    // Room for the archive's name and a temporary's beside it.
    char target[PATH_MAX];
    if (snprintf(target, sizeof target, "%s.gz", path) >= static_cast<int>(sizeof target) - 7)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, ENAMETOOLONG, strerror(ENAMETOOLONG));
        return;
    }
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
    {
        return;
    }
    // The archive is replaced whole: no half-written .gz is ever visible under the final name.
    w_replace_t replacement;
    if (w_replace_open(target, 0640, &replacement) != 0 || fchmod(w_replace_fd(&replacement), 0640) != 0)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", target, errno, strerror(errno));
        w_replace_abort(&replacement);
        fclose(in);
        return;
    }
    // gzip closes the descriptor it is given; the replacement flushes its own.
    const int gzipped = dup(w_replace_fd(&replacement));
    if (gzipped < 0)
    {
        merror("Compression error: %s", strerror(errno));
    }
    const bool ok = gzipped >= 0 && compressInto(in, gzipped);
    fclose(in);
    if (!ok)
    {
        w_replace_abort(&replacement);
        return;
    }
    if (w_replace_commit(&replacement) != 0)
    {
        merror("Compression error: %s", strerror(errno));
        return;
    }
    if (unlink(path) != 0)
    {
        merror("Unable to delete '%s' due to '%s'", path, strerror(errno));
    }
}
