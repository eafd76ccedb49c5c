// Whole-file gzip compression and decompression, for the database backups and the
// agents' shared files; the compressor opens its source through the vetted open.
#include <shared/compress_op.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <replacing_file/replace_file.h>
#include <shared/bzip2_op.h>
#include <shared/debug_op.h>
#include <shared/vetted_open.h>

namespace
{
// Bytes moved per read, small enough for a stack buffer.
constexpr size_t kBlock = 8192;

// The destination replaced whole: a temporary beside it with the mode and owner
// it has (or 0640), flushed and renamed over it on commit.
struct Output
{
    w_replace_t replacement {};
    // False when the temporary could not be opened; test it before using the descriptor or stream.
    bool opened = false;

    explicit Output(const char* destination) : opened(w_replace_open(destination, 0640, &replacement) == 0) {}
    // Runs on every way out, so an early return drops the temporary and leaves the old destination
    // in place.
    ~Output() { w_replace_abort(&replacement); }
    // A copy would abort the same replacement a second time.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool commit(const char* destination)
    {
        // Fetched before the commit, so that the name is at hand for the error message.
        const std::string temporary = w_replace_temporary(&replacement);
        if (w_replace_commit(&replacement) == 0)
        {
            return true;
        }
        // Saved before the calls below can change errno.
        const int error = errno;
        merror_no_echo("(1124): Could not rename file '%s' to '%s' due to [(%d)-(%s)].", temporary.c_str(),
                       destination, error, strerror(error));
        return false;
    }
};

bool starts_with_bytes(const char* path, const unsigned char* magic, size_t length)
{
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        return false;
    }
    // Holds four bytes, so length must not exceed 4; the callers pass 2 and 3.
    unsigned char head[4] = {};
    const size_t n = fread(head, 1, length, fp);
    fclose(fp);
    // A file shorter than the magic is simply not a match, and neither is one that cannot be
    // opened.
    return n == length && memcmp(head, magic, length) == 0;
}

// Errors that make w_compress_gzfile skip the source with -2 and a debug line instead of failing
// with -1.
bool skipped_open_error(int error)
{
    return error == EPERM || error == ENXIO || error == EINVAL || error == EMLINK || error == ELOOP;
}
} // namespace

// Returns 0 on success, -2 when the source is of a kind to skip and -1 on any other failure. The
// destination is replaced only by the commit at the end.
int w_compress_gzfile(const char* source, const char* destination)
{
    // Applies to the whole process and stays in force after the return.
    umask(027);
    const int fd = w_open_vetted(source, 0);
    int error = errno;
    if (fd >= 0)
    {
        struct stat st {};
        // Anything but a regular file becomes EINVAL, which counts as skipped: a directory that
        // opens gives -2, not -1.
        error = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
        if (error != 0)
        {
            close(fd);
        }
    }
    if (fd < 0 || error != 0)
    {
        if (skipped_open_error(error))
        {
            mdebug2("in w_compress_gzfile(): skipping '%s' (%d):'%s'", source, error, strerror(error));
            return -2;
        }
        merror("in w_compress_gzfile(): cannot open %s (%d):'%s'", source, error, strerror(error));
        return -1;
    }
    // From here the stream owns the descriptor, and fclose closes both.
    FILE* in = fdopen(fd, "rb");
    if (in == nullptr)
    {
        close(fd);
        merror("in w_compress_gzfile(): cannot open %s (%d):'%s'", source, errno, strerror(errno));
        return -1;
    }
    Output output(destination);
    // gzip closes the descriptor it is given; the replacement flushes its own.
    const int gzipped = output.opened ? dup(w_replace_fd(&output.replacement)) : -1;
    gzFile out = gzipped >= 0 ? gzdopen(gzipped, "w") : nullptr;
    if (out == nullptr)
    {
        merror("in w_compress_gzfile(): gzopen error %s (%d):'%s'", destination, errno, strerror(errno));
        // gzdopen does not close the descriptor when it fails, so the duplicate is closed here.
        if (gzipped >= 0)
        {
            close(gzipped);
        }
        fclose(in);
        return -1;
    }
    char buffer[kBlock];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
    {
        if (gzwrite(out, buffer, static_cast<unsigned>(n)) != static_cast<int>(n))
        {
            int zerror = 0;
            merror("in w_compress_gzfile(): Compression error: %s", gzerror(out, &zerror));
            gzclose(out);
            fclose(in);
            return -1;
        }
    }
    // Asked before fclose, after which the stream can no longer be examined.
    const bool read_error = ferror(in) != 0;
    fclose(in);
    // The last block and the trailer are written by gzclose: its failure loses the file.
    const int closed = gzclose(out);
    if (read_error || closed != Z_OK)
    {
        merror("in w_compress_gzfile(): Compression error: %s", read_error ? "read error" : zError(closed));
        return -1;
    }
    return output.commit(destination) ? 0 : -1;
}

// Writes into a stream the caller opened and still has to close; destination is used only in
// messages. zlib passes input without a gzip header through unchanged, so plain files are copied.
int w_uncompress_gzfile_to(const char* source, FILE* out, const char* destination)
{
    umask(027);
    gzFile in = gzopen(source, "rb");
    if (in == nullptr)
    {
        merror("in w_uncompress_gzfile(): gzopen error %s (%d):'%s'", source, errno, strerror(errno));
        return -1;
    }
    char buffer[kBlock];
    int n;
    // Remembered rather than returned at once, so that the gzip handle is still closed.
    bool written = true;
    while ((n = gzread(in, buffer, sizeof(buffer))) > 0)
    {
        if (fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
        {
            written = false;
            break;
        }
    }
    int zerror = Z_OK;
    // The text belongs to the handle, so it is logged before gzclose frees it.
    const char* message = gzerror(in, &zerror);
    const bool read_failed = n < 0 || (zerror != Z_OK && zerror != Z_STREAM_END);
    if (read_failed)
    {
        merror("in w_uncompress_gzfile(): gzread error: '%s'", message);
    }
    // A stream cut short shows here as well.
    const int closed = gzclose(in);
    if (!read_failed && closed != Z_OK)
    {
        merror("in w_uncompress_gzfile(): gzread error: '%s'", zError(closed));
    }
    // The flush brings out write errors that buffering had hidden, before the caller commits the
    // file.
    if (fflush(out) != 0 || ferror(out) || !written)
    {
        merror("in w_uncompress_gzfile(): write error %s (%d):'%s'", destination, errno, strerror(errno));
        return -1;
    }
    return read_failed || closed != Z_OK ? -1 : 0;
}

// Returns 0 or -1. A missing source is turned down before any temporary is made, and without a
// message.
int w_uncompress_gzfile(const char* source, const char* destination)
{
    struct stat st {};
    if (lstat(source, &st) != 0)
    {
        return -1;
    }
    umask(027);
    Output output(destination);
    // The stream belongs to the replacement, so there is no fclose here.
    FILE* out = output.opened ? w_replace_fp(&output.replacement) : nullptr;
    if (out == nullptr)
    {
        merror("in w_uncompress_gzfile(): fopen error %s (%d):'%s'", destination, errno, strerror(errno));
        return -1;
    }
    if (w_uncompress_gzfile_to(source, out, destination) != 0)
    {
        return -1;
    }
    return output.commit(destination) ? 0 : -1;
}

// Picks the format by the file's first bytes, not its name. Returns 0 on success, -1 on failure,
// and 1 when the source is neither format, in which case the destination is not touched.
int w_uncompress_bz2_gz_file(const char* source, const char* destination)
{
    int result = 1;
    if (is_bz2_file(source))
    {
        result = bzip2_uncompress(source, destination);
    }
    else if (is_gz_file(source))
    {
        result = w_uncompress_gzfile(source, destination);
    }
    if (result == 0)
    {
        mdebug1("The file '%s' was successfully uncompressed into '%s'", source, destination);
    }
    return result;
}

// Compares only the first two bytes, so true does not mean that the rest will decompress. A null
// path gives false.
bool is_gz_file(const char* path)
{
    static const unsigned char kMagic[] = {0x1F, 0x8B};
    return path != nullptr && starts_with_bytes(path, kMagic, sizeof(kMagic));
}

// The same test with three bytes; w_uncompress_bz2_gz_file tries it first.
bool is_bz2_file(const char* path)
{
    static const unsigned char kMagic[] = {0x42, 0x5A, 0x68};
    return path != nullptr && starts_with_bytes(path, kMagic, sizeof(kMagic));
}
