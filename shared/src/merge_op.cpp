// Merged files: a group's shared files packed into one stream and unpacked again,
// for the agent-communication daemon's shared files.
#include <shared/merge_op.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <shared/debug_op.h>
#include <shared/dir_op.h>
#include <shared/file_copy.h>
#include <shared/file_info.h>
#include <shared/string_op.h>

namespace
{
constexpr size_t kBlock = 2048;
constexpr size_t kHeaderMax = 2048;

// State of one walk through a merged file. unmerge_open sets fp and total, and unmerge_close ends
// the walk; path is borrowed and must outlive the reader.
struct unmerge_reader
{
    unmerge_reader(const char* merged_path, int text_mode) : path(merged_path), text(text_mode != 0) {}

    const char* path;
    bool text;
    FILE* fp = nullptr;
    long total = 0;
    // fgets stores at most kHeaderMax characters here, so a longer line arrives without its
    // newline and is refused as a header.
    char line[kHeaderMax + 1];
};

bool unmerge_open(unmerge_reader& reader)
{
    reader.fp = fopen(reader.path, reader.text ? "r" : "rb");
    if (reader.fp == nullptr)
    {
        merror("Unable to read merged file: '%s' due to [(%d)-(%s)].", reader.path, errno, strerror(errno));
        return false;
    }
    reader.total = get_fp_size(reader.fp);
    if (reader.total < 0)
    {
        merror("Unable to determine merged file size: '%s'.", reader.path);
        fclose(reader.fp);
        reader.fp = nullptr;
        return false;
    }
    return true;
}

// A read error or a failed close fails the whole walk.
int unmerge_close(unmerge_reader& reader, int result)
{
    // The error flag must be read before fclose ends the stream. Reading stops alike at an error
    // and at the end of the file, so this is where the two are told apart.
    const bool failed = ferror(reader.fp) != 0;
    return fclose(reader.fp) != 0 || failed ? 0 : result;
}

// 1 header read, 0 end of file, -1 invalid.
int unmerge_read_header(unmerge_reader& reader, uint64_t& size, std::string& name)
{
    for (;;)
    {
        if (fgets(reader.line, sizeof(reader.line), reader.fp) == nullptr)
        {
            return 0;
        }
        char* newline = strchr(reader.line, '\n');
        if (reader.line[0] == '#')
        {
            // Without its newline the comment was cut, and its remainder would be taken for the
            // next header.
            if (newline == nullptr)
            {
                return -1;
            }
            continue;
        }
        // A header looks like "!12 etc/a.conf": the size, one space, then the name up to the end
        // of the line, which may itself contain spaces. Asking for a digit right after the mark
        // rules out signs and blanks.
        if (reader.line[0] != '!' || newline == nullptr || reader.line[1] < '0' || reader.line[1] > '9')
        {
            return -1;
        }
        *newline = '\0';
        const char* p = reader.line + 1;
        uint64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const uint64_t digit = static_cast<uint64_t>(*p - '0');
            // Tested before multiplying, so value cannot wrap. The largest number,
            // 18446744073709551615, still passes; with 6 as its last digit it is refused.
            if (value > (UINT64_MAX - digit) / 10)
            {
                return -1;
            }
            value = value * 10 + digit;
        }
        if (*p != ' ')
        {
            return -1;
        }
        const long position = ftell(reader.fp);
        // The content cannot be longer than what is left of the file: with total 100 and the
        // header ending at 20, a size of 81 is invalid. This is known before anything is written
        // for the entry.
        if (position < 0 || value > static_cast<uint64_t>(reader.total - position))
        {
            return -1;
        }
        size = value;
        name.assign(p + 1);
        return 1;
    }
}

// Reads `remaining` bytes, writing them to out when given; false after a short write.
bool unmerge_copy_data(unmerge_reader& reader, uint64_t& remaining, FILE* out)
{
    char block[kBlock];
    bool written = true;
    while (remaining > 0)
    {
        const size_t want = remaining < kBlock ? static_cast<size_t>(remaining) : kBlock;
        const size_t got = fread(block, 1, want, reader.fp);
        // End of file or a read error. The caller sees it as a remaining count above 0.
        if (got == 0)
        {
            break;
        }
        remaining -= got;
        // After a short write the reading goes on without writing, so the reader still ends up at
        // the next header.
        if (out != nullptr && written && fwrite(block, 1, got, out) != got)
        {
            written = false;
        }
    }
    return written;
}

// Turns an entry name into a plain relative path: "a//b/./c" becomes "a/b/c". Absolute names, a
// trailing slash, control characters and ".." are refused rather than repaired, so the result
// cannot climb out of the directory it is appended to.
bool unmerge_normalize_name(const std::string& raw, std::string& out)
{
    if (raw.empty() || raw[0] == '/' || raw.back() == '/')
    {
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= raw.size())
    {
        size_t slash = raw.find('/', start);
        if (slash == std::string::npos)
        {
            slash = raw.size();
        }
        std::string part = raw.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
        {
            continue;
        }
        for (const unsigned char c : part)
        {
            if (c < 0x20 || c == 0x7F)
            {
                return false;
            }
        }
        if (part == "..")
        {
            return false;
        }
        if (part == ".")
        {
            // start is past the end only for the last part, so "a/." is refused because it names a
            // directory, while "./a" becomes "a".
            if (start > raw.size())
            {
                return false;
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    out.clear();
    for (const std::string& part : parts)
    {
        out += out.empty() ? "" : "/";
        out += part;
    }
    // An entry may not take the name of a merged file at the top level, in either case of letters;
    // "sub/merged.mg" is accepted.
    return !out.empty() && strcasecmp(out.c_str(), "merged.mg") != 0 && strcasecmp(out.c_str(), "merged.mgt") != 0;
}

// For log messages: a refused name is cut to 128 bytes and its control characters become '?', so
// it cannot break up the log line.
std::string shown_name(const std::string& raw)
{
    std::string shown = raw.substr(0, 128);
    for (char& c : shown)
    {
        if ((c >= 0x01 && c <= 0x1F) || c == 0x7F)
        {
            c = '?';
        }
    }
    return shown;
}

bool inside(const std::string& path, const std::string& root)
{
    // The character after the root must be a slash, or "/srv/ab" would count as inside "/srv/a".
    // The root "/" already ends in its slash and needs its own case.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// The real path of the deepest existing ancestor followed by the components that do not
// exist yet; empty when it cannot be resolved.
std::string resolve_existing_part(const std::string& path)
{
    std::string probe = path;
    std::string rest;
    // Moves one component at a time from probe to rest until realpath succeeds. If only "/srv/out"
    // exists, "/srv/out/a/b" leaves "/a/b" in rest, which is added to the real path of "/srv/out".
    // A relative path ends at "." at the latest.
    for (;;)
    {
        char resolved[PATH_MAX];
        if (realpath(probe.c_str(), resolved) != nullptr)
        {
            return std::string(resolved) + rest;
        }
        // Only a missing component may be stripped. Any other error gives an empty result, which
        // parent_stays_inside treats as outside.
        if (errno != ENOENT || probe == "." || probe == "/")
        {
            return "";
        }
        const size_t slash = probe.find_last_of('/');
        rest = (slash == std::string::npos ? "/" + probe : probe.substr(slash)) + rest;
        probe = slash == std::string::npos ? "." : probe.substr(0, slash == 0 ? 1 : slash);
    }
}

// The entry's directory must resolve inside the output directory, so a link there cannot
// carry the entry (or the directories made for it) out of it.
bool parent_stays_inside(const std::string& parent, const char* dir)
{
    const std::string root = resolve_existing_part(dir && *dir ? dir : ".");
    const std::string resolved = resolve_existing_part(parent);
    return !root.empty() && !resolved.empty() && inside(resolved, root);
}

// "d/a" gives "d", "/a" gives "/" and a bare "a" gives ".".
std::string parent_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Tells the walk whether the reader stands at the next header (Next) or the data ended within an
// entry (Stop). It is separate from success: a failed entry can still return Next, so that later
// entries are unpacked.
enum class EntryResult
{
    Next,
    Stop,
};

EntryResult skip_content(unmerge_reader& reader, uint64_t& remaining, int& result)
{
    unmerge_copy_data(reader, remaining, nullptr);
    if (remaining > 0)
    {
        merror("Unmerging '%s': incomplete entry data.", reader.path);
        result = 0;
        return EntryResult::Stop;
    }
    return EntryResult::Next;
}

// Unpacks one entry through a temporary file and a rename, so the final name never shows partial
// content. Every path first consumes the entry's bytes, or the next header would be read from the
// middle of them. result is 1 while all went well, 2 when only invalid names were skipped, and 0
// after a failure.
EntryResult unmerge_entry(unmerge_reader& reader, const char* dir, uint64_t size, const std::string& raw,
                          int& result, char*** list, size_t& listed)
{
    uint64_t remaining = size;
    std::string name;
    std::string out_path;
    bool valid = unmerge_normalize_name(raw, name);
    if (valid)
    {
        out_path = dir && *dir ? std::string(dir) + "/" + name : name;
        valid = out_path.size() <= kHeaderMax;
    }
    if (!valid)
    {
        merror("Unmerging '%s': invalid entry name '%s'.", reader.path, shown_name(raw).c_str());
        if (skip_content(reader, remaining, result) == EntryResult::Stop)
        {
            return EntryResult::Stop;
        }
        // Only a 1 is lowered to 2, so an earlier failure is not hidden by a skipped name.
        if (result == 1)
        {
            result = 2;
        }
        return EntryResult::Next;
    }

    const std::string parent = parent_of(out_path);
    // Must come before mkdir_ex, which would otherwise create directories through a link that
    // leads outside.
    if (!parent_stays_inside(parent, dir))
    {
        merror("Unmerging '%s': directory of entry '%s' lies outside the output directory.", reader.path,
               name.c_str());
        result = 0;
        return skip_content(reader, remaining, result);
    }
    if (mkdir_ex(parent.c_str()) != 0)
    {
        merror("Unmerging '%s': couldn't create directory '%s'", reader.path, name.c_str());
        result = 0;
        return skip_content(reader, remaining, result);
    }
    // The temporary lies in the target's own directory, so the rename stays within that directory.
    // sizeof counts the suffix's terminator, which the vector needs to serve as a C string.
    std::vector<char> tmp(out_path.begin(), out_path.end());
    const char suffix[] = "XXXXXX";
    tmp.insert(tmp.end(), suffix, suffix + sizeof(suffix));
    if (mkstemp_ex(tmp.data()) != 0)
    {
        merror("Unmerging '%s': could not create temporary file for '%s'", reader.path, name.c_str());
        result = 0;
        return skip_content(reader, remaining, result);
    }
    FILE* out = fopen(tmp.data(), reader.text ? "w" : "wb");
    if (out == nullptr)
    {
        merror("Unable to unmerge file '%s' due to [(%d)-(%s)].", tmp.data(), errno, strerror(errno));
        unlink(tmp.data());
        result = 0;
        return skip_content(reader, remaining, result);
    }
    bool ok = unmerge_copy_data(reader, remaining, out);
    if (!ok)
    {
        merror("Unable to write unmerged file '%s'.", out_path.c_str());
    }
    // Buffered bytes may fail to be written only at the close, so its result is needed before the
    // rename.
    if (fclose(out) != 0)
    {
        merror("Unable to close unmerged file '%s'.", out_path.c_str());
        ok = false;
    }
    // Tested before ok: when the data ran out there is no next header, and the walk must stop even
    // if a write failed too.
    if (remaining > 0)
    {
        unlink(tmp.data());
        merror("Unmerging '%s': incomplete entry data.", reader.path);
        result = 0;
        return EntryResult::Stop;
    }
    if (!ok)
    {
        unlink(tmp.data());
        result = 0;
        return EntryResult::Next;
    }
    if (rename_ex(tmp.data(), out_path.c_str()) != 0)
    {
        const int error = errno;
        merror("Unmerging '%s': could not save entry '%s' due to [(%d)-(%s)].", reader.path, name.c_str(), error,
               strerror(error));
        unlink(tmp.data());
        result = 0;
        return EntryResult::Next;
    }
    // An entry is listed only once it is in place, by its normalized name without dir.
    if (list != nullptr)
    {
        char* copy = strdup(name.c_str());
        if (copy == nullptr)
        {
            log_critical_exit(__FILE__, __LINE__, "unmerge_list_append", MEM_ERROR, errno, strerror(errno));
        }
        *list = w_strarray_append(*list, copy, listed++);
    }
    return EntryResult::Next;
}
} // namespace

int MergeAppendFile(FILE* out, const char* path, int prefix)
{
    // Agents get these bytes: a link, or anything but a regular file, must not be read
    // in its place (a FIFO would also hold the open).
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
    {
        close(fd);
        merror("Unable to merge '%s': it is not a regular file.", path);
        return 0;
    }
    // From here a successful fdopen owns the descriptor and fclose closes it; only when fdopen
    // fails must it be closed by hand.
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr)
    {
        merror("Unable to open file: '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        if (fd >= 0)
        {
            close(fd);
        }
        return 0;
    }
    const int appended = MergeAppendStream(out, fp, path, prefix);
    fclose(fp);
    return appended;
}

// Writes one header and the content of fp. On failure it returns 0, and out may already hold the
// header and part of the data, since nothing is taken back.
int MergeAppendStream(FILE* out, FILE* fp, const char* path, int prefix)
{
    if (prefix < 0)
    {
        // dirname may change the text it is given, so it works on a copy. For "/var/shared/a.conf"
        // the directory has 11 characters, the prefix becomes 12 and the entry is named "a.conf";
        // for "/a.conf" the directory is the slash itself and the prefix is 1.
        char copy[4096];
        snprintf(copy, sizeof(copy), "%s", path);
        const char* directory = dirname(copy);
        const size_t length = strlen(directory);
        prefix = static_cast<int>(length) + (length > 0 && directory[length - 1] == '/' ? 0 : 1);
    }
    if (fseek(fp, 0, SEEK_END) != 0)
    {
        merror("Unable to set EOF offset in file: '%s', due to [(%d)-(%s)].", path, errno, strerror(errno));
        return 0;
    }
    // The header goes out before the content, so the size must be known first; it is compared with
    // the end position after the copy, because a file that changed meanwhile would shift every
    // later header.
    const long size = ftell(fp);
    if (size == 0)
    {
        mwarn("File '%s' is empty.", path);
    }
    const size_t path_length = strlen(path);
    const char* name = static_cast<size_t>(prefix) <= path_length ? path + prefix : "";
    bool written = fprintf(out, "!%ld %s\n", size, name) > 0;
    if (fseek(fp, 0, SEEK_SET) != 0)
    {
        merror("Unable to set the offset in file: '%s', due to [(%d)-(%s)].", path, errno, strerror(errno));
        return 0;
    }
    char block[kBlock];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), fp)) > 0)
    {
        written = written && fwrite(block, 1, n, out) == n;
    }
    const long end = ftell(fp);
    // A full disk shows at the latest when the buffered bytes go out.
    if (!written || fflush(out) != 0 || ferror(out))
    {
        merror("Unable to write merged file entry for '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return 0;
    }
    if (end != size)
    {
        merror("File '%s' was modified after getting its size.", path);
        return 0;
    }
    return 1;
}

// Walks the file as unmerge_file does but writes nothing. It is stricter: the first invalid name
// ends it with 0, where unmerge_file skips the entry and returns 2.
int unmerge_test(const char* path, int text_mode)
{
    unmerge_reader reader(path, text_mode);
    if (!unmerge_open(reader))
    {
        return 0;
    }
    int result = 1;
    uint64_t size = 0;
    std::string raw;
    std::string name;
    int header;
    while ((header = unmerge_read_header(reader, size, raw)) == 1)
    {
        if (!unmerge_normalize_name(raw, name))
        {
            result = 0;
            break;
        }
        unmerge_copy_data(reader, size, nullptr);
        // unmerge_copy_data counts size down, so anything left means the content was cut short.
        if (size > 0)
        {
            result = 0;
            break;
        }
    }
    return unmerge_close(reader, header < 0 ? 0 : result);
}

int unmerge_file(const char* path, const char* dir, int text_mode, char*** list)
{
    unmerge_reader reader(path, text_mode);
    if (!unmerge_open(reader))
    {
        return 0;
    }
    int result = 1;
    // New names go after those already in the list; the count is taken once here and kept up by
    // unmerge_entry.
    size_t listed = list ? w_strarray_size(*list) : 0;
    uint64_t size = 0;
    std::string raw;
    for (;;)
    {
        const int header = unmerge_read_header(reader, size, raw);
        if (header == 0)
        {
            break;
        }
        // Without a valid size there is no telling where the next entry starts, so the walk ends
        // here; entries already unpacked stay in place.
        if (header < 0)
        {
            merror("Unmerging '%s': invalid entry header.", path);
            result = 0;
            break;
        }
        if (unmerge_entry(reader, dir, size, raw, result, list, listed) == EntryResult::Stop)
        {
            break;
        }
    }
    return unmerge_close(reader, result);
}
