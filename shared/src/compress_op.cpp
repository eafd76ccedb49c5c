#include <shared/compress_op.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <shared/bzip2_op.h>
#include <shared/debug_op.h>
#include <shared/file_op.h>

namespace
{
constexpr size_t kBlock = 8192;

// Temporary beside the destination with the mode and owner the destination has (or would get).
struct TempOutput
{
    std::vector<char> name;
    int fd = -1;

    explicit TempOutput(const char* destination)
    {
        const std::string base = std::string(destination) + ".XXXXXX";
        name.assign(base.begin(), base.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0)
        {
            return;
        }
        struct stat old {};
        if (stat(destination, &old) == 0)
        {
            (void)!fchown(fd, old.st_uid, old.st_gid);
            fchmod(fd, old.st_mode & 07777);
        }
        else
        {
            fchmod(fd, 0640);
        }
    }

    ~TempOutput()
    {
        if (fd >= 0)
        {
            close(fd);
        }
        if (!name.empty())
        {
            unlink(name.data());
        }
    }

    // The descriptor now belongs to a stream.
    int release_fd()
    {
        const int result = fd;
        fd = -1;
        return result;
    }

    bool commit(const char* destination)
    {
        if (rename_ex(name.data(), destination) != 0)
        {
            return false;
        }
        name.clear();
        return true;
    }
};

bool starts_with_bytes(const char* path, const unsigned char* magic, size_t length)
{
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        return false;
    }
    unsigned char head[4] = {};
    const size_t n = fread(head, 1, length, fp);
    fclose(fp);
    return n == length && memcmp(head, magic, length) == 0;
}

bool skipped_open_error(int error)
{
    return error == EPERM || error == ENXIO || error == EINVAL || error == EMLINK || error == ELOOP;
}
} // namespace

int w_compress_gzfile(const char* source, const char* destination)
{
    umask(027);
    const int fd = w_open_vetted(source, 0);
    int error = errno;
    if (fd >= 0)
    {
        struct stat st {};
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
    FILE* in = fdopen(fd, "rb");
    if (in == nullptr)
    {
        close(fd);
        merror("in w_compress_gzfile(): cannot open %s (%d):'%s'", source, errno, strerror(errno));
        return -1;
    }
    TempOutput temp(destination);
    gzFile out = temp.fd >= 0 ? gzdopen(temp.fd, "w") : nullptr;
    if (out == nullptr)
    {
        merror("in w_compress_gzfile(): gzopen error %s (%d):'%s'", destination, errno, strerror(errno));
        fclose(in);
        return -1;
    }
    temp.release_fd();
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
    const bool read_error = ferror(in) != 0;
    fclose(in);
    // The last block and the trailer are written by gzclose: its failure loses the file.
    const int closed = gzclose(out);
    if (read_error || closed != Z_OK)
    {
        merror("in w_compress_gzfile(): Compression error: %s", read_error ? "read error" : zError(closed));
        return -1;
    }
    return temp.commit(destination) ? 0 : -1;
}

int w_uncompress_gzfile(const char* source, const char* destination)
{
    struct stat st {};
    if (lstat(source, &st) != 0)
    {
        return -1;
    }
    umask(027);
    TempOutput temp(destination);
    FILE* out = temp.fd >= 0 ? fdopen(temp.fd, "wb") : nullptr;
    if (out == nullptr)
    {
        merror("in w_uncompress_gzfile(): fopen error %s (%d):'%s'", destination, errno, strerror(errno));
        return -1;
    }
    temp.release_fd();
    gzFile in = gzopen(source, "rb");
    if (in == nullptr)
    {
        merror("in w_uncompress_gzfile(): gzopen error %s (%d):'%s'", source, errno, strerror(errno));
        fclose(out);
        return -1;
    }
    char buffer[kBlock];
    int n;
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
    if (fclose(out) != 0 || !written)
    {
        merror("in w_uncompress_gzfile(): write error %s (%d):'%s'", destination, errno, strerror(errno));
        return -1;
    }
    if (read_failed || closed != Z_OK)
    {
        return -1;
    }
    return temp.commit(destination) ? 0 : -1;
}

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

bool is_gz_file(const char* path)
{
    static const unsigned char kMagic[] = {0x1F, 0x8B};
    return path != nullptr && starts_with_bytes(path, kMagic, sizeof(kMagic));
}

bool is_bz2_file(const char* path)
{
    static const unsigned char kMagic[] = {0x42, 0x5A, 0x68};
    return path != nullptr && starts_with_bytes(path, kMagic, sizeof(kMagic));
}
