// A group's merged file: built from its folder's walk, in memory or on disk, and put
// in place with its MD5 only when it changed.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <portald/daemon_config/settings.h>
#include <replacing_file/replace_file.h>
#include <shared/debug_op.h>
#include <shared/shared_file.h>
#include <tv_crypto/md5_op.h>

#include "shared_files_internal.h"

using namespace shared_scan;

namespace
{
// Replaces path with the text, mode 0660, flushed to disk: a reader sees the old
// file or the new one, never a part.
bool publish(const char* path, const char* text, size_t size)
{
    w_replace_t replacement;
    if (w_replace_open(path, 0660, &replacement) != 0)
    {
        merror("Unable to open file: '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return false;
    }
    // The name is copied because the message after a failed commit still needs it.
    const std::string temporary = w_replace_temporary(&replacement);
    const int fd = w_replace_fd(&replacement);
    // fchmod is not subject to the umask, so the file gets exactly mode 0660.
    bool written = fchmod(fd, 0660) == 0;
    // A write may take part of the data. Of 10000 bytes, a first write of 4096 leaves done at 4096
    // and the next asks for 5904. An error or a write of zero bytes ends the loop.
    for (size_t done = 0; written && done < size;)
    {
        const ssize_t n = write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        written = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (!written)
    {
        // Saved before the abort and the logging, which may change errno.
        const int error = errno;
        merror("Unable to write merged file: '%s' due to [(%d)-(%s)].", temporary.c_str(), error, strerror(error));
        w_replace_abort(&replacement);
        return false;
    }
    if (w_replace_commit(&replacement) != 0)
    {
        merror("Unable to rename '%s' to '%s' due to [(%d)-(%s)].", temporary.c_str(), path, errno, strerror(errno));
        return false;
    }
    return true;
}

// The build's output: a replacement of the merged file ("disk_storage") or a memory stream.
struct Output
{
    w_replace_t replacement {};
    FILE* fp = nullptr;
    char* text = nullptr;
    size_t size = 0;
    bool disk = false;
    ~Output()
    {
        // A build equal to the file in place is not committed, so this abort is what discards its
        // temporary. It runs on every way out of c_group in disk mode.
        if (disk)
        {
            w_replace_abort(&replacement);
        }
        free(text);
    }
    const char* temporary() const { return w_replace_temporary(&replacement); }
    bool open(const char* merged)
    {
        // Set before anything can fail, because the destructor and close() choose their clean-up
        // by it.
        disk = portald_options.disk_storage != 0;
        if (disk)
        {
            if (w_replace_open(merged, 0660, &replacement) != 0 || fchmod(w_replace_fd(&replacement), 0660) != 0 ||
                (fp = w_replace_fp(&replacement)) == nullptr)
            {
                merror("Unable to create merged file: '%s' due to [(%d)-(%s)].", merged, errno, strerror(errno));
                return false;
            }
            return true;
        }
        fp = open_memstream(&text, &size);
        if (fp == nullptr)
        {
            merror("Unable to open memory stream due to [(%d)-(%s)].", errno, strerror(errno));
            return false;
        }
        return true;
    }
    // False when a byte did not get out; the replacement flushes a file to disk when committed.
    bool close()
    {
        // The flush has to come before c_group hashes the temporary by name; bytes still in the
        // stream's buffer would be missing from that sum.
        bool ok = fflush(fp) == 0 && !ferror(fp);
        const int error = errno;
        if (!disk)
        {
            // Closing a memory stream settles text and size, which are read afterwards; the buffer
            // stays ours to free. In disk mode the stream belongs to the replacement and is left
            // open for it.
            ok = fclose(fp) == 0 && ok;
        }
        fp = nullptr;
        if (!ok && disk)
        {
            merror("Unable to write merged file: '%s' due to [(%d)-(%s)].", temporary(), error, strerror(error));
        }
        return ok;
    }
    // Puts the built file in place; the temporary is gone either way.
    bool commit(const char* merged)
    {
        const std::string built = temporary();
        if (w_replace_commit(&replacement) != 0)
        {
            merror("Unable to rename '%s' to '%s' due to [(%d)-(%s)].", built.c_str(), merged, errno, strerror(errno));
            return false;
        }
        return true;
    }
};
} // namespace

// With create 0 it reads what is there; otherwise it builds the merged file and puts it in place.
// *files is overwritten with a new table, so the caller must have taken care of the old one.
// merged_sum is written once a sum is known: after an early return it still holds its previous
// value.
void c_group(const char* group, TVHash** files, char* merged_sum, const char* base_dir, int create, int multigroup)
{
    *files = newFileTable();
    const std::string dirPath = std::string(base_dir) + "/" + group;
    const std::string mergedPath = dirPath + "/" + SHARED_FILE_NAME;
    const char* dir = dirPath.c_str();
    const char* merged = mergedPath.c_str();
    os_md5 sum = "";
    if (!create)
    {
        // A multigroup folder keeps no source files between builds, so its table holds the merged
        // file alone and there is nothing to walk.
        if (!multigroup)
        {
            validate_shared_files(dir, nullptr, files, 0, 0, -1);
        }
        // Without a merged file the table gets no entry for it.
        if (TV_MD5_File(merged, sum, 1) != 0)
        {
            return;
        }
    }
    else
    {
        Output output;
        if (!output.open(merged))
        {
            return;
        }
        // This first line ends where legacy_merged_sum_compute puts its ar.conf entry, so it has
        // to stay first and end in a newline.
        fprintf(output.fp, "#%s\n", group);
        // Zero means that a file could not be appended: the partial build is dropped and the file
        // in place stays. A folder that cannot be opened gives 1, so the result is then the header
        // line alone.
        if (validate_shared_files(dir, output.fp, files, 1, multigroup, -1) == 0)
        {
            output.close();
            return;
        }
        if (!output.close())
        {
            return;
        }
        os_md5 built = "";
        if (output.disk ? TV_MD5_File(output.temporary(), built, 1) != 0
                        : TV_MD5_Str(output.text, static_cast<long>(output.size), built) != 0)
        {
            merror("Accessing file '%s'", output.disk ? output.temporary() : merged);
            return;
        }
        os_md5 current = "";
        // Equal content is not written again, so the merged file keeps its modification time and
        // the table entry below stays the same.
        const bool same = TV_MD5_File(merged, current, 1) == 0 && strcmp(current, built) == 0;
        if (output.disk)
        {
            if (!same && !output.commit(merged))
            {
                return;
            }
        }
        else if (!same && !publish(merged, output.text, output.size))
        {
            return;
        }
        // Read back from the file in place instead of taking the built sum, so merged_sum
        // describes what is on disk.
        if (TV_MD5_File(merged, sum, 1) != 0)
        {
            merror("Accessing file '%s'", merged);
            return;
        }
    }
    snprintf(merged_sum, 33, "%s", sum);
    struct stat st {};
    if (stat(merged, &st) < 0)
    {
        merror("Unable to get entry attributes '%s'", merged);
        return;
    }
    // The merged file goes in under its bare name, the sources under their paths. Its time lets a
    // table comparison notice a change made to the merged file itself.
    ftime_add(*files, SHARED_FILE_NAME, st.st_mtime);
}
