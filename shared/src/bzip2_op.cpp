// Whole-file bzip2 compression and decompression, for the decompression of files
// whichever of the two formats they come in.
#include <shared/bzip2_op.h>

#include <bzlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <shared/debug_op.h>

namespace
{
// Bytes moved per read; it also fits the int lengths that libbz2 takes.
constexpr int kChunk = 4096;

FILE* openFile(const char* path, const char* mode)
{
    FILE* file = fopen(path, mode);
    if (file == nullptr)
    {
        mdebug2("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
    }
    return file;
}

// Opens both files or leaves neither open. The source comes first, so a missing source does not
// truncate an existing destination.
bool openBoth(const char* source, const char* destination, FILE*& input, FILE*& output)
{
    if ((input = openFile(source, "rb")) == nullptr)
    {
        return false;
    }
    if ((output = openFile(destination, "wb")) == nullptr)
    {
        fclose(input);
        return false;
    }
    return true;
}

// The destination's close is where buffered data reaches the disk: it counts.
int closeDestination(FILE* file, const char* path, int result)
{
    if (fclose(file) != 0 && result == 0)
    {
        mdebug2("Could not write file '%s': (%d)-%s", path, errno, strerror(errno));
        return -1;
    }
    return result;
}

// libbz2 keeps (and leaks) the handle while the stream shows an error: clear
// the error first, then abandon the handle, which frees it.
void abandonWriter(BZFILE* writer, FILE* output)
{
    int ignored = BZ_OK;
    clearerr(output);
    BZ2_bzWriteClose(&ignored, writer, 1, nullptr, nullptr);
}
} // namespace

// Returns 0, or -1 after logging the reason. The destination is written in place, so after a
// failure it may hold a partial file that the caller must not use.
int bzip2_compress(const char* source, const char* destination)
{
    FILE* input = nullptr;
    FILE* output = nullptr;
    if (!openBoth(source, destination, input, output))
    {
        return -1;
    }
    int bzerror = BZ_OK;
    // Block size 9 is the largest, 900k per block; 0 keeps the library quiet, and 1 is the work
    // factor for very repetitive input.
    BZFILE* writer = BZ2_bzWriteOpen(&bzerror, output, 9, 0, 1);
    if (bzerror != BZ_OK)
    {
        mdebug2("Could not open to write bz2 file (%d)'%s': (%d)-%s", bzerror, destination, errno, strerror(errno));
        // libbz2 may hand back a null handle on failure, and then there is nothing to abandon.
        if (writer != nullptr)
        {
            abandonWriter(writer, output);
        }
        fclose(input);
        fclose(output);
        return -1;
    }
    int result = 0;
    char buffer[kChunk];
    size_t got;
    // An empty source skips the loop, and the close below still writes a valid empty stream.
    while ((got = fread(buffer, 1, sizeof buffer, input)) > 0)
    {
        BZ2_bzWrite(&bzerror, writer, buffer, static_cast<int>(got));
        if (bzerror != BZ_OK)
        {
            mdebug2("Could not write bz2 file (%d)'%s': (%d)-%s", bzerror, destination, errno, strerror(errno));
            result = -1;
            break;
        }
    }
    // fread returns 0 both at the end and on an error; without this check a half-read source would
    // pass as complete.
    if (result == 0 && ferror(input))
    {
        mdebug2("Could not read file '%s': (%d)-%s", source, errno, strerror(errno));
        result = -1;
    }
    if (result == 0)
    {
        // Compresses and writes what is still buffered, so success is known only after this call.
        // It does not close the FILE beneath it.
        BZ2_bzWriteClose(&bzerror, writer, 0, nullptr, nullptr);
        if (bzerror != BZ_OK)
        {
            mdebug2("Could not write bz2 file (%d)'%s': (%d)-%s", bzerror, destination, errno, strerror(errno));
            result = -1;
        }
    }
    if (result != 0)
    {
        abandonWriter(writer, output);
    }
    fclose(input);
    return closeDestination(output, destination, result);
}

// Returns 0 once the end of the compressed stream was reached and the output closed well,
// otherwise -1. The destination may be left partly written.
int bzip2_uncompress(const char* source, const char* destination)
{
    FILE* input = nullptr;
    FILE* output = nullptr;
    if (!openBoth(source, destination, input, output))
    {
        return -1;
    }
    int bzerror = BZ_OK;
    BZFILE* reader = BZ2_bzReadOpen(&bzerror, input, 0, 0, nullptr, 0);
    if (bzerror != BZ_OK)
    {
        mdebug2("BZ2_bzReadOpen(%d)'%s': (%d)-%s", bzerror, source, errno, strerror(errno));
        if (reader != nullptr)
        {
            BZ2_bzReadClose(&bzerror, reader);
        }
        fclose(input);
        fclose(output);
        return -1;
    }
    // Stays -1 until the end of the stream is seen, so every early break is a failure.
    int result = -1;
    char buffer[kChunk];
    for (;;)
    {
        const int got = BZ2_bzRead(&bzerror, reader, buffer, sizeof buffer);
        // The read that reports BZ_STREAM_END can still carry the last bytes, so they are written
        // before the loop ends.
        if ((bzerror == BZ_OK || bzerror == BZ_STREAM_END) && got > 0
            && fwrite(buffer, 1, static_cast<size_t>(got), output) != static_cast<size_t>(got))
        {
            mdebug2("Could not write file '%s': (%d)-%s", destination, errno, strerror(errno));
            break;
        }
        if (bzerror == BZ_STREAM_END)
        {
            result = 0;
            break;
        }
        // A file cut short ends here too, as libbz2 reports an unexpected end of file rather than
        // BZ_STREAM_END.
        if (bzerror != BZ_OK)
        {
            mdebug2("BZ2_bzRead(%d)'%s': (%d)-%s", bzerror, source, errno, strerror(errno));
            break;
        }
    }
    // Frees only the reader; the input FILE is closed separately.
    BZ2_bzReadClose(&bzerror, reader);
    fclose(input);
    return closeDestination(output, destination, result);
}
