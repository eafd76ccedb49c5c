// The group scan: it builds the merged files the shared-file senders push, and answers
// the control plane which sums an agent's groups have.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <daemon_clients/agent_requests.h>
#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <kelto_clock/kelto_clock.h>
#include <portald/kdb_link/kdb_link.h>
#include <portald/settings/settings.h>
#include <portald/shared_groups/legacy_sum.h>
#include <replacing_file/replace_file.h>
#include <shared/content_op.h>
#include <shared/debug_op.h>
#include <shared/dir_op.h>
#include <shared/file_copy.h>
#include <shared/file_info.h>
#include <shared/merge_op.h>
#include <shared/mutex_op.h>
#include <shared/paths.h>
#include <shared/shared_file.h>
#include <shared/string_op.h>
#include <tv_crypto/md5_op.h>
#include <tv_crypto/sha256_op.h>

pthread_mutex_t files_mutex = PTHREAD_MUTEX_INITIALIZER;
TVHash* groups = nullptr;
TVHash* multi_groups = nullptr;

namespace
{
constexpr size_t kMaxEntryPath = 224;
constexpr size_t kMaxMembers = 128;

std::string g_sharedDir = SHARED_DIR;
std::string g_multigroupsDir = MULTIGROUPS_DIR;
// Multigroup list -> its "group_hash", filled by each scan.
TVHash* m_hash = nullptr;
// File path -> the modification time at which it held NUL bytes.
TVHash* invalid_files = nullptr;
bool g_firstScanDone = false;
// The database's list of multigroups could not be read in this scan.
bool g_listFailed = false;

kelto_clock_t g_clock = kelto_clock_or_real(nullptr);

TVHash* newTable(void (*free_data)(void*))
{
    TVHash* table = TVHash_Create();
    if (table == nullptr)
    {
        merror_exit("TVHash_Create() failed");
    }
    TVHash_SetFreeData(table, free_data);
    return table;
}

void freeFileTime(void* data)
{
    auto* entry = static_cast<file_time_t*>(data);
    if (entry != nullptr)
    {
        free(entry->name);
        free(entry);
    }
}

TVHash* newFileTable()
{
    return newTable(freeFileTime);
}

void freeGroup(void* data)
{
    auto* group = static_cast<shared_group_t*>(data);
    if (group != nullptr)
    {
        free(group->name);
        TVHash_Free(group->files);
        free(group);
    }
}

shared_group_t* newGroup(const char* name)
{
    auto* group = static_cast<shared_group_t*>(calloc(1, sizeof(shared_group_t)));
    char* copy = strdup(name);
    if (group == nullptr || copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    group->name = copy;
    return group;
}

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
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp != nullptr)
    {
        return Stream(fp);
    }
    const int error = errno;
    if (fd >= 0)
    {
        close(fd);
    }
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

struct FreeText
{
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// A group folder that is a symbolic link to a folder is no group: its merged file would
// be written where the link leads. Out of the tree that is a folder agents must not be
// sent; within it, the folder of another group or a part of one, whose files would be
// two groups' and whose merged file another group's. Skipped with one warning.
bool linkedGroupFolder(const std::string& name)
{
    const std::string path = g_sharedDir + "/" + name;
    struct stat seen {};
    struct stat target {};
    if (lstat(path.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode) || stat(path.c_str(), &target) != 0 ||
        !S_ISDIR(target.st_mode))
    {
        return false;
    }
    const Text resolvedText(realpath(path.c_str(), nullptr));
    const Text rootText(realpath(g_sharedDir.c_str(), nullptr));
    const std::string resolved = resolvedText ? resolvedText.get() : "";
    const std::string root = rootText ? rootText.get() : "";
    const bool inside = !root.empty() && (resolved == root || resolved.starts_with(root + "/"));
    skipEntry(path.c_str(),
              inside ? "a symbolic link within the shared folder, to files of another group"
                     : "a symbolic link leaving the shared folder",
              "group folder");
    return true;
}

// A directory with its mode set on it, whatever the umask; an existing one is fine.
int makeDirectory(const char* path)
{
    if (mkdir(path, 0770) != 0)
    {
        return errno == EEXIST ? 0 : -1;
    }
    return chmod(path, 0770);
}

struct Names
{
    char** list;
    explicit Names(const char* dir) : list(wreaddir(dir)) {}
    ~Names() { w_strarray_free(list); }
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
};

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
    const std::string temporary = w_replace_temporary(&replacement);
    const int fd = w_replace_fd(&replacement);
    bool written = fchmod(fd, 0660) == 0;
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
        if (disk)
        {
            w_replace_abort(&replacement);
        }
        free(text);
    }
    const char* temporary() const { return w_replace_temporary(&replacement); }
    bool open(const char* merged)
    {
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
        bool ok = fflush(fp) == 0 && !ferror(fp);
        const int error = errno;
        if (!disk)
        {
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

// The merged-file check of a known group or multigroup against a new table.
void rescanKnown(shared_group_t* group, const char* hash)
{
    TVHash* old = group->files;
    group->files = nullptr;
    c_multi_group(group->name, &group->files, group->merged_sum, hash, 0);
    if (!group_files_changed(old, group->files))
    {
        TVHash_Free(old);
        return;
    }
    if (portald_options.merge_shared)
    {
        TVHash_Free(group->files);
        group->files = nullptr;
        c_multi_group(group->name, &group->files, group->merged_sum, hash, 1);
        mdebug2("Multigroup '%s' was modified from outside, so it was regenerated.", group->name);
    }
    else
    {
        mdebug2("Multigroup '%s' was modified from outside.", group->name);
    }
    TVHash_Free(old);
}

// The names of a multigroup list, at most kMaxMembers + 1 of them (one more tells a list too long).
std::vector<std::string> splitList(const char* list)
{
    std::vector<std::string> members;
    const std::string text = list;
    size_t start = 0;
    while (start <= text.size() && members.size() <= kMaxMembers)
    {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
        {
            comma = text.size();
        }
        members.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return members;
}

bool memberChanged(const char* list)
{
    for (const std::string& member : splitList(list))
    {
        const auto* group = static_cast<const shared_group_t*>(TVHash_Get(groups, member.c_str()));
        if (group == nullptr || !group->present || group->changed)
        {
            return true;
        }
    }
    return false;
}

// Every member of a multigroup list passes the group-name rule.
bool listIsValid(const char* list)
{
    const std::vector<std::string> members = splitList(list);
    if (members.size() > kMaxMembers)
    {
        return false;
    }
    for (const std::string& member : members)
    {
        if (w_group_name_follows_rule(member.c_str()) == 0)
        {
            return false;
        }
    }
    return true;
}

// One {"group", "group_hash"} of the database's answer into the per-scan list.
void addMultigroup(const cJSON* item)
{
    const cJSON* list = cJSON_GetObjectItem(item, "group");
    const cJSON* hash = cJSON_GetObjectItem(item, "group_hash");
    if (!cJSON_IsString(list) || strchr(list->valuestring, ',') == nullptr || !cJSON_IsString(hash))
    {
        return;
    }
    // Both become paths: anything else than a plain hash and plain names is skipped.
    if (!shared_hash_is_valid(hash->valuestring) || !listIsValid(list->valuestring))
    {
        mdebug1("Skipping multigroup '%.255s' with hash '%.64s': not a valid group list or hash.", list->valuestring,
                hash->valuestring);
        return;
    }
    char* copy = strdup(hash->valuestring);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    if (TVHash_Add(m_hash, list->valuestring, copy) != 2)
    {
        mdebug2("Couldn't add multigroup '%s' to hash table 'm_hash'", list->valuestring);
        free(copy);
    }
}

void multigroupHash(const char* list, char* out)
{
    os_sha256 digest;
    TV_SHA256_String(list, digest);
    memcpy(out, digest, 32);
    out[32] = '\0';
}
} // namespace

void shared_files_set_dirs(const char* shared_dir, const char* multigroups_dir_path)
{
    g_sharedDir = shared_dir != nullptr ? shared_dir : SHARED_DIR;
    g_multigroupsDir = multigroups_dir_path != nullptr ? multigroups_dir_path : MULTIGROUPS_DIR;
}

const char* shared_files_dir(void)
{
    return g_sharedDir.c_str();
}

const char* multigroups_dir(void)
{
    return g_multigroupsDir.c_str();
}

void shared_files_init(void)
{
    m_hash = newTable(free);
    invalid_files = newTable(free);
    groups = newTable(freeGroup);
    multi_groups = newTable(freeGroup);
}

void shared_files_reset(void)
{
    TVHash_Free(m_hash);
    TVHash_Free(invalid_files);
    TVHash_Free(groups);
    TVHash_Free(multi_groups);
    m_hash = invalid_files = groups = multi_groups = nullptr;
    g_firstScanDone = false;
    legacy_ar_conf_reset();
}

bool shared_hash_is_valid(const char* hash)
{
    if (hash == nullptr || strlen(hash) != 32)
    {
        return false;
    }
    for (const char* c = hash; *c != '\0'; ++c)
    {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
        {
            return false;
        }
    }
    return true;
}

void ftime_add(TVHash* files, const char* name, time_t mtime)
{
    auto* entry = static_cast<file_time_t*>(calloc(1, sizeof(file_time_t)));
    char* copy = strdup(name);
    if (entry == nullptr || copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    entry->name = copy;
    entry->m_time = mtime;
    if (TVHash_Add(files, name, entry) != 2)
    {
        merror("Couldn't add file '%s' to group hash table.", name);
        freeFileTime(entry);
    }
}

bool group_files_changed(TVHash* old_files, TVHash* new_files)
{
    if (old_files == nullptr || new_files == nullptr)
    {
        return old_files != new_files;
    }
    if (old_files->element_count != new_files->element_count)
    {
        return true;
    }
    uint32_t index = 0;
    for (TVHashNode* node = TVHash_Begin(old_files, &index); node != nullptr;
         node = TVHash_Next(old_files, &index, node))
    {
        const auto* before = static_cast<const file_time_t*>(node->data);
        const auto* now = static_cast<const file_time_t*>(TVHash_Get(new_files, node->key));
        if (now == nullptr || now->m_time != before->m_time)
        {
            return true;
        }
    }
    return false;
}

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
            if (validate_shared_files(path, merged_file, files, create, multigroup, offset) == 0)
            {
                return 0;
            }
            continue;
        }
        struct stat st {};
        const Stream fp = openEntry(multigroup ? multigroups_dir() : shared_files_dir(), path, seen, st);
        if (!fp)
        {
            continue;
        }
        if (auto* when = static_cast<time_t*>(TVHash_Get(invalid_files, path)))
        {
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
            ftime_add(*files, path, st.st_mtime);
        }
    }
    return 1;
}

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
        if (!multigroup)
        {
            validate_shared_files(dir, nullptr, files, 0, 0, -1);
        }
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
        fprintf(output.fp, "#%s\n", group);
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
    ftime_add(*files, SHARED_FILE_NAME, st.st_mtime);
}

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
        if (snprintf(destination, sizeof destination, "%s/%s", dst_path, *name) >= static_cast<int>(sizeof destination))
        {
            mlong("Destination path too long '%s'", destination);
            continue;
        }
        struct stat seen {};
        if (lstat(source, &seen) < 0)
        {
            merror("Unable to get entry attributes '%s'", source);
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
        if (!in || TVHash_Get(invalid_files, source) != nullptr)
        {
            continue;
        }
        int copied = 0;
        if (strcmp(*name, "agent.conf") == 0)
        {
            char comment[512];
            snprintf(comment, sizeof comment, "<!-- Source file: %s/agent.conf -->\n", group);
            copied = w_copy_stream(in.get(), source, destination, 'a', comment, 0);
        }
        else
        {
            copied = w_copy_stream(in.get(), source, destination, 'w', nullptr, 0);
        }
        if (copied != 0)
        {
            return -1;
        }
    }
    return 0;
}

int c_multi_group(const char* multi_group, TVHash** files, char* merged_sum, const char* hash_dir, int create)
{
    char dir[4097];
    snprintf(dir, sizeof dir, "%s/%s", multigroups_dir(), hash_dir);
    static const char* const keep[] = {SHARED_FILE_NAME, nullptr};
    clear_dir_except(dir, keep);
    if (!create)
    {
        if (probe_directory(multigroups_dir()) != 2)
        {
            mdebug2("Opening directory: '%s': %s", multigroups_dir(), strerror(errno));
            *files = newFileTable();
            return 0;
        }
        c_group(hash_dir, files, merged_sum, multigroups_dir(), 0, 1);
        return 0;
    }
    if (probe_directory(shared_files_dir()) != 2)
    {
        mdebug2("Opening directory: '%s': %s", shared_files_dir(), strerror(errno));
        *files = newFileTable();
        return 0;
    }
    for (const std::string& member : splitList(multi_group))
    {
        if (linkedGroupFolder(member))
        {
            continue;
        }
        const std::string source = g_sharedDir + "/" + member;
        if (copy_directory(source.c_str(), dir, member.c_str()) != 0)
        {
            // A partial copy would be merged and pushed: keep the old file and sum,
            // and leave a table the next scan sees as changed.
            merror("Cannot build multigroup '%s': the files of group '%s' could not be copied. Keeping its previous "
                   "merged file.",
                   multi_group, member.c_str());
            clear_dir_except(dir, keep);
            *files = newFileTable();
            return -1;
        }
    }
    if (probe_directory(multigroups_dir()) == 2)
    {
        c_group(hash_dir, files, merged_sum, multigroups_dir(), 1, 1);
        clear_dir_except(dir, keep);
    }
    else
    {
        *files = newFileTable();
    }
    return 0;
}

void process_groups(void)
{
    Names names(shared_files_dir());
    if (names.list == nullptr)
    {
        mdebug1("Opening directory: '%s': %s", shared_files_dir(), strerror(errno));
        return;
    }
    for (char** name = names.list; *name != nullptr; ++name)
    {
        if (linkedGroupFolder(*name))
        {
            continue;
        }
        const std::string dir = g_sharedDir + "/" + *name;
        switch (probe_directory(dir.c_str()))
        {
            case 1: continue;
            case 0: mdebug1("Could not open directory '%s'", dir.c_str()); continue;
            default: break;
        }
        auto* group = static_cast<shared_group_t*>(TVHash_Get(groups, *name));
        if (group != nullptr)
        {
            TVHash* old = group->files;
            group->files = nullptr;
            c_group(*name, &group->files, group->merged_sum, shared_files_dir(), 0, 0);
            if (group_files_changed(old, group->files))
            {
                if (portald_options.merge_shared)
                {
                    TVHash_Free(group->files);
                    group->files = nullptr;
                    c_group(*name, &group->files, group->merged_sum, shared_files_dir(), 1, 0);
                }
                group->changed = 1;
                mdebug2("Group '%s' has changed.", *name);
            }
            else
            {
                group->changed = 0;
            }
            TVHash_Free(old);
        }
        else
        {
            group = newGroup(*name);
            if (TVHash_Add(groups, *name, group) != 2)
            {
                merror("Couldn't add group '%s' to hash table 'groups'", *name);
                freeGroup(group);
                continue;
            }
            c_group(*name, &group->files, group->merged_sum, shared_files_dir(), portald_options.merge_shared, 0);
            group->changed = 1;
        }
        refresh_legacy_merged_sum(group, shared_files_dir(), *name);
        group->present = 1;
    }
}

void process_multi_groups(cJSON* answer)
{
    g_listFailed = answer == nullptr;
    if (g_listFailed)
    {
        // Without the list nothing is known to be gone: the multigroups stay as they are.
        uint32_t index = 0;
        for (TVHashNode* node = TVHash_Begin(multi_groups, &index); node != nullptr;
             node = TVHash_Next(multi_groups, &index, node))
        {
            static_cast<shared_group_t*>(node->data)->present = 1;
        }
        return;
    }
    // The answer holds one array per page.
    const cJSON* page = nullptr;
    cJSON_ArrayForEach(page, answer)
    {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, page)
        {
            addMultigroup(item);
        }
    }
    cJSON_Delete(answer);

    uint32_t index = 0;
    for (TVHashNode* node = TVHash_Begin(m_hash, &index); node != nullptr; node = TVHash_Next(m_hash, &index, node))
    {
        const char* list = node->key;
        const char* hash = static_cast<const char*>(node->data);
        char dir[4097];
        snprintf(dir, sizeof dir, "%s/%s", multigroups_dir(), hash);
        if (probe_directory(dir) != 2)
        {
            if (errno == ENOENT)
            {
                mdebug2("Making multi-group directory: %s", dir);
                if (makeDirectory(dir) != 0)
                {
                    merror("Cannot create multigroup directory '%s': %s (%d)", dir, strerror(errno), errno);
                    continue;
                }
            }
            else
            {
                merror("Cannot open multigroup directory '%s': %s (%d)", dir, strerror(errno), errno);
                continue;
            }
        }
        auto* group = static_cast<shared_group_t*>(TVHash_Get(multi_groups, list));
        if (group != nullptr)
        {
            if (memberChanged(list))
            {
                TVHash_Free(group->files);
                group->files = nullptr;
                c_multi_group(list, &group->files, group->merged_sum, hash, portald_options.merge_shared);
                mdebug2("Multigroup '%s' has changed.", list);
            }
            else
            {
                rescanKnown(group, hash);
            }
        }
        else
        {
            group = newGroup(list);
            if (TVHash_Add(multi_groups, list, group) != 2)
            {
                merror("Couldn't add multigroup '%s' to hash table 'multi_groups'", list);
                freeGroup(group);
                continue;
            }
            c_multi_group(list, &group->files, group->merged_sum, hash, portald_options.merge_shared);
        }
        refresh_legacy_merged_sum(group, multigroups_dir(), hash);
        group->present = 1;
    }
}

void process_deleted_groups(void)
{
    uint32_t index = 0;
    TVHashNode* node = TVHash_Begin(groups, &index);
    while (node != nullptr)
    {
        TVHashNode* next = TVHash_Next(groups, &index, node);
        auto* group = static_cast<shared_group_t*>(node->data);
        if (!group->present)
        {
            freeGroup(TVHash_Delete(groups, node->key));
        }
        else
        {
            group->changed = 0;
            group->present = 0;
        }
        node = next;
    }
}

void process_deleted_multi_groups(int initial)
{
    if (initial && !g_listFailed)
    {
        // A kept directory keeps only the entries named below it.
        std::vector<std::string> names;
        uint32_t index = 0;
        for (TVHashNode* node = TVHash_Begin(m_hash, &index); node != nullptr;
             node = TVHash_Next(m_hash, &index, node))
        {
            names.push_back(std::string(static_cast<const char*>(node->data)) + "/" + SHARED_FILE_NAME);
        }
        std::vector<const char*> keep;
        for (const std::string& name : names)
        {
            keep.push_back(name.c_str());
        }
        keep.push_back(nullptr);
        clear_dir_except(multigroups_dir(), keep.data());
    }
    TVHash_Free(m_hash);
    m_hash = newTable(free);
    uint32_t index = 0;
    TVHashNode* node = TVHash_Begin(multi_groups, &index);
    while (node != nullptr)
    {
        TVHashNode* next = TVHash_Next(multi_groups, &index, node);
        auto* group = static_cast<shared_group_t*>(node->data);
        if (group->present)
        {
            group->present = 0;
        }
        else
        {
            char hash[33];
            multigroupHash(group->name, hash);
            const std::string dir = g_multigroupsDir + "/" + hash;
            remove_path_recursive(dir.c_str());
            freeGroup(TVHash_Delete(multi_groups, node->key));
        }
        node = next;
    }
}

void c_files(int initial)
{
    mdebug2("Updating shared files.");
    // The database is asked before the groups mutex is taken: the control worker waits for it.
    int sock = -1;
    cJSON* multigroups = rem_kdb_open(&sock) ? kdb_get_distinct_agent_groups(&sock) : nullptr;
    kdbc_close(&sock);
    {
        TV_MutexLock locked(&files_mutex);
        refresh_legacy_ar_conf(shared_files_dir());
        process_groups();
        process_multi_groups(multigroups);
        process_deleted_groups();
        process_deleted_multi_groups(initial);
    }
    g_firstScanDone = true;
    mdebug2("End updating shared files.");
}

void* shared_files_reload_thread(void* unused)
{
    (void)unused;
    time_t last = g_clock.now();
    for (;;)
    {
        g_clock.pause_ms(1000);
        const time_t now = g_clock.now();
        if (now - last >= portald_options.shared_reload)
        {
            c_files(0);
            last = now;
        }
    }
    return nullptr;
}

int shared_group_sums(const char* group, char* merged_sum, char* legacy_sum)
{
    TV_MutexLock locked(&files_mutex);
    const shared_group_t* record = nullptr;
    if (groups != nullptr)
    {
        record = static_cast<const shared_group_t*>(TVHash_Get(groups, group));
    }
    if (record == nullptr && multi_groups != nullptr)
    {
        record = static_cast<const shared_group_t*>(TVHash_Get(multi_groups, group));
    }
    if (record == nullptr)
    {
        return -1;
    }
    if (record->merged_sum[0] == '\0')
    {
        return 0;
    }
    memcpy(merged_sum, record->merged_sum, 33);
    memcpy(legacy_sum, record->legacy_sum, 33);
    return 1;
}

bool shared_group_merged_path(const char* group, char* path, size_t size)
{
    int written = 0;
    if (strchr(group, ',') != nullptr)
    {
        if (!listIsValid(group))
        {
            return false;
        }
        char hash[33];
        multigroupHash(group, hash);
        written = snprintf(path, size, "%s/%s/%s", multigroups_dir(), hash, SHARED_FILE_NAME);
    }
    else
    {
        if (w_group_name_follows_rule(group) == 0)
        {
            return false;
        }
        written = snprintf(path, size, "%s/%s/%s", shared_files_dir(), group, SHARED_FILE_NAME);
    }
    return written > 0 && static_cast<size_t>(written) < size;
}
