// The walk of a shared folder: entries skipped or opened through the shared folders'
// rule, collected into a group's merged file and file table, or copied for a multigroup.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <shared/content_op.h>
#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <shared/merge_op.h>
#include <shared/shared_file.h>

#include "shared_files_internal.h"

using namespace shared_scan;

namespace
{
// The buffers have one byte more for the terminator: a path of 224 characters fits, one of 225 is
// reported and skipped.
constexpr size_t kMaxEntryPath = 224;

// Path-too-long reports: warnings until the first scan has ended, debug lines afterwards.
#define mlong(msg, ...)                  \
    do                                   \
    {                                    \
        if (g_firstScanDone)             \
        {                                \
            mdebug2(msg, ##__VA_ARGS__); \
        }                                \
        else                             \
        {                                \
            mwarn(msg, ##__VA_ARGS__);   \
        }                                \
    } while (0)

bool skippedName(const char* name)
{
    return name[0] == '.' || strncmp(name, SHARED_FILE_NAME, strlen(SHARED_FILE_NAME)) == 0;
}

// A time no file has: a skipped entry is looked at again at every scan, and a
// file that has become valid is not taken for one still known to be invalid.
constexpr time_t kSkippedEntry = -1;

// Agents get only the files their shared folders hold as their own: anything else is
// skipped, with one warning until it becomes valid.
void skipEntry(const char* path, const char* what, const char* kind = "shared file")
{
    // An entry in the table means that the path was reported before, here or as an invalid file,
    // so nothing is logged again.
    if (TVHash_Get(invalid_files, path) != nullptr)
    {
        return;
    }
    mwarn("Ignoring %s '%s': it is %s.", kind, path, what);
    auto* cell = static_cast<time_t*>(malloc(sizeof(time_t)));
    if (cell == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    *cell = kSkippedEntry;
    // If the entry cannot be stored, nothing remembers the path and the next scan warns again.
    if (TVHash_Add(invalid_files, path, cell) != 2)
    {
        free(cell);
    }
}

struct CloseStream
{
    void operator()(FILE* fp) const { fclose(fp); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

// A file of the walk below root (seen: its lstat), opened through the shared folders'
// rule (a link followed only to a file of the tree); none when it is skipped.
Stream openEntry(const char* root, const char* path, const struct stat& seen, struct stat& st)
{
    const int fd = w_open_shared_file(root, path, 1, &st);
    // When fdopen fails the descriptor has no stream to close it, so it is closed by hand below.
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp != nullptr)
    {
        return Stream(fp);
    }
    // Taken before close(), which may set errno itself; the switch depends on the first error.
    const int error = errno;
    if (fd >= 0)
    {
        close(fd);
    }
    // The refusals listed here are remembered through skipEntry and warned about once. Other
    // errors, such as a missing permission, are logged at every scan, except for a link, which is
    // skipped as one whatever the error.
    switch (error)
    {
        case EMLINK: skipEntry(path, "a file with more than one link"); break;
        case EPERM: skipEntry(path, "a credential file"); break;
        case ELOOP:
        case EXDEV:
        case EINVAL: skipEntry(path, S_ISLNK(seen.st_mode) ? "a symbolic link" : "not a regular file"); break;
        default:
            if (S_ISLNK(seen.st_mode))
            {
                skipEntry(path, "a symbolic link");
                break;
            }
            merror("Unable to open file: '%s' due to [(%d)-(%s)].", path, error, strerror(error));
    }
    return nullptr;
}

// realpath returns a malloc block, so it is released with free, not delete.
struct FreeText
{
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;
} // namespace

// True, with one warning, when the group's folder is a link to a directory. A real folder, a
// missing one, a dangling link and a link to a plain file give false and are left to the caller's
// normal handling.
bool shared_scan::linkedGroupFolder(const std::string& name)
{
    const std::string path = g_sharedDir + "/" + name;
    struct stat seen {};
    struct stat target {};
    // lstat looks at the link itself and stat at its target; both are needed to tell a linked
    // folder from a real one.
    if (lstat(path.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode) || stat(path.c_str(), &target) != 0 ||
        !S_ISDIR(target.st_mode))
    {
        return false;
    }
    const Text resolvedText(realpath(path.c_str(), nullptr));
    const Text rootText(realpath(g_sharedDir.c_str(), nullptr));
    const std::string resolved = resolvedText ? resolvedText.get() : "";
    const std::string root = rootText ? rootText.get() : "";
    // The slash is added so that whole path parts are compared: with the root /x/shared,
    // /x/shared/web is inside and /x/shared2/web is not. This picks the wording of the warning;
    // the folder is skipped in both cases.
    const bool inside = !root.empty() && (resolved == root || resolved.starts_with(root + "/"));
    skipEntry(path.c_str(),
              inside ? "a symbolic link within the shared folder, to files of another group"
                     : "a symbolic link leaving the shared folder",
              "group folder");
    return true;
}

int shared_scan::makeDirectory(const char* path)
{
    if (mkdir(path, 0770) != 0)
    {
        // An existing directory is accepted with the mode it has, which lets two members of a
        // multigroup both bring a folder of the same name.
        return errno == EEXIST ? 0 : -1;
    }
    // The umask may have removed bits from the mode given to mkdir, so it is set again.
    return chmod(path, 0770);
}

// Walks the folder and its subfolders, appends every accepted file to merged_file when create is
// set and records file times for a plain group. Returns 0 when an append failed, which ends the
// walk at all levels, and otherwise 1, even for a folder that cannot be opened. With create 0,
// merged_file is not used and may be null.
int validate_shared_files(const char* dir, FILE* merged_file, TVHash** files, int create, int multigroup, int offset)
{
    Names names(dir);
    if (names.list == nullptr)
    {
        if (errno != ENOTDIR)
        {
            mdebug1("Could not open directory '%s'", dir);
        }
        return 1;
    }
    for (char** name = names.list; *name != nullptr; ++name)
    {
        if (skippedName(*name))
        {
            continue;
        }
        char path[kMaxEntryPath + 1];
        if (snprintf(path, sizeof path, "%s/%s", dir, *name) >= static_cast<int>(sizeof path))
        {
            mlong("Path too long '%s'", path);
            continue;
        }
        if (offset < 0)
        {
            // Where names relative to the group folder begin in a path. For the folder shared/web
            // it is 11, so shared/web/sub/a.txt gives sub/a.txt. The first caller passes -1;
            // subfolders get the value already set and keep their own name in the result.
            offset = static_cast<int>(strlen(dir)) + 1;
        }
        struct stat seen {};
        if (lstat(path, &seen) < 0)
        {
            merror("Unable to get entry attributes '%s'", path);
            continue;
        }
        if (S_ISDIR(seen.st_mode))
        {
            // A failed append in a subfolder is passed up, since the merged file is then
            // incomplete.
            if (validate_shared_files(path, merged_file, files, create, multigroup, offset) == 0)
            {
                return 0;
            }
            continue;
        }
        struct stat st {};
        // Multigroup copies lie outside the shared folder, so the root that the file must belong
        // to changes with the kind of walk.
        const Stream fp = openEntry(multigroup ? multigroups_dir() : shared_files_dir(), path, seen, st);
        if (!fp)
        {
            continue;
        }
        if (auto* when = static_cast<time_t*>(TVHash_Get(invalid_files, path)))
        {
            // A file known as invalid is not read again until its time changes. With 100 stored, a
            // time of 100 is passed over, while 200 is stored and the content tested. A skipped
            // entry holds -1 and so gets tested once it can be opened.
            if (*when == st.st_mtime)
            {
                continue;
            }
            *when = st.st_mtime;
            if (checkBinaryStream(fp.get()))
            {
                mdebug1("File '%s' modified but still invalid.", path);
                continue;
            }
            // The table hands back its cell on deletion. From here on the file is treated like any
            // other, and a later fault is reported anew.
            free(TVHash_Delete(invalid_files, path));
            mdebug1("File '%s' is valid after last modification.", path);
        }
        else if (checkBinaryStream(fp.get()))
        {
            auto* cell = static_cast<time_t*>(malloc(sizeof(time_t)));
            if (cell == nullptr)
            {
                merror_exit(MEM_ERROR, errno, strerror(errno));
            }
            *cell = st.st_mtime;
            if (TVHash_Add(invalid_files, path, cell) == 2)
            {
                merror("Invalid shared file '%s'. Ignoring it.", path);
            }
            else
            {
                free(cell);
                merror("Unable to add file '%s' to hash table of invalid files.", path);
            }
            continue;
        }
        if (create && MergeAppendStream(merged_file, fp.get(), path, offset) == 0)
        {
            return 0;
        }
        if (!multigroup)
        {
            // Copies in a multigroup folder are removed after the build, so their times would mean
            // nothing at the next scan.
            ftime_add(*files, path, st.st_mtime);
        }
    }
    return 1;
}

// Copies the accepted files of one member into the multigroup's folder, subfolders included. A
// source folder that cannot be opened adds nothing and still gives 0, so a deleted group does not
// block the multigroup.
int copy_directory(const char* src_path, const char* dst_path, const char* group)
{
    Names names(src_path);
    if (names.list == nullptr)
    {
        if (errno != ENOTDIR)
        {
            mwarn("Could not open directory '%s'. Group folder was deleted.", src_path);
        }
        return 0;
    }
    for (char** name = names.list; *name != nullptr; ++name)
    {
        if (skippedName(*name))
        {
            continue;
        }
        char source[kMaxEntryPath + 1];
        char destination[kMaxEntryPath + 1];
        if (snprintf(source, sizeof source, "%s/%s", src_path, *name) >= static_cast<int>(sizeof source))
        {
            mlong("Source path too long '%s'", source);
            continue;
        }
        // Checked apart from the source, because the multigroup folder is named by a 32-character
        // hash and its paths can be longer than those of the group.
        if (snprintf(destination, sizeof destination, "%s/%s", dst_path, *name) >= static_cast<int>(sizeof destination))
        {
            mlong("Destination path too long '%s'", destination);
            continue;
        }
        struct stat seen {};
        if (lstat(source, &seen) < 0)
        {
            merror("Unable to get entry attributes '%s'", source);
            // The walk of a plain group goes on after this error; here it ends the copy, so that
            // c_multi_group does not merge an incomplete set.
            return -1;
        }
        if (S_ISDIR(seen.st_mode))
        {
            mdebug2("Making new directory: %s", *name);
            if (makeDirectory(destination) != 0)
            {
                merror("Cannot create directory '%s': %s (%d)", destination, strerror(errno), errno);
                return -1;
            }
            if (copy_directory(source, destination, group) != 0)
            {
                return -1;
            }
            continue;
        }
        struct stat st {};
        const Stream in = openEntry(shared_files_dir(), source, seen, st);
        // invalid_files is filled under source paths by the walk of the group itself. That walk
        // has to come first, or a binary file would be copied and a file valid again would still
        // be left out.
        if (!in || TVHash_Get(invalid_files, source) != nullptr)
        {
            continue;
        }
        int copied = 0;
        if (strcmp(*name, "agent.conf") == 0)
        {
            // The comment marks where each member's part begins in the joined agent.conf; for the
            // group web it names web/agent.conf.
            char comment[512];
            snprintf(comment, sizeof comment, "<!-- Source file: %s/agent.conf -->\n", group);
            copied = w_copy_stream(in.get(), source, destination, 'a', comment, 0);
        }
        else
        {
            // Any other file replaces one of the same name from a member earlier in the list.
            copied = w_copy_stream(in.get(), source, destination, 'w', nullptr, 0);
        }
        if (copied != 0)
        {
            // One failed file is enough: c_multi_group then clears the copies and keeps the
            // previous merged file.
            return -1;
        }
    }
    return 0;
}
