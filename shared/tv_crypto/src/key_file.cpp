// The agent key table loaded from and written back to the agent key file, for the
// agent-communication daemon, the enrollment daemon and the module host.
#include <tv_crypto/keystore.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <keys_format/keys_line.hpp>
#include <replacing_file/replace_file.h>
#include <shared/debug_op.h>
#include <shared/paths.h>

#include "keystore_internal.h"

using tv_keys_detail::addressText;

namespace
{
// Loads the agent key file into the key table and writes the table back. TV_ReadKeys notes the
// file's time and inode and passes the stream to read_keys_from, which resets the table and hands
// each line to readLine. Malformed, repeated and refused lines are kept as text, and TV_WriteKeys
// puts them after the entries, so a rewrite does not lose them. Key file and timestamp file are
// both written through replaceFile, which swaps in a complete new file. TV_KeysFileChanged
// compares the noted time and inode with the file's present ones to tell whether a reload is due.
std::string g_keysFile = KEYS_FILE;
// When true, a missing, unreadable or empty key file gives an empty table and a debug line; when
// false, it ends the process. TV_CheckKeys does not look at it.
bool g_passEmpty = false;

constexpr const char* kEmpty = "(1751): File client.keys not found or empty.";

bool allDigits(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        // The cast matters: isdigit is undefined for negative values, which a plain char above 127
        // can have.
        if (!isdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    return true;
}

// Only the first field reaches the log: the rest of a line may hold its key.
void badLine(const std::string& line)
{
    std::string id = line.substr(0, line.find(' ')).substr(0, 64);
    for (char& c : id)
    {
        // Control bytes from a damaged file would otherwise reach the log and could break up its
        // lines.
        if (!isprint(static_cast<unsigned char>(c)))
        {
            c = '?';
        }
    }
    merror("(1401): Error reading authentication key: '%s'.", id.c_str());
}

// One line of the key file; lines that cannot be loaded are kept verbatim. An
// id's first line wins, "7" and "007" being one agent as in the portal module.
void readLine(agent_keystore_t* keys, std::string line, unsigned int number, std::unordered_set<uint32_t>& seen)
{
    // A file saved with CRLF line ends would otherwise leave the '\r' on the last field.
    if (!line.empty() && line.back() == '\r')
    {
        line.pop_back();
    }
    const keys_format::KeysLine fields = keys_format::splitKeysLine(line);
    if (fields.kind == keys_format::KeysLineKind::Ignored)
    {
        return;
    }
    const std::string id(fields.id);
    // Nine digits always fit an int, while ten may overflow in atoi. This stands before the check
    // for removed lines, so that the id of a removed agent counts towards the highest one too.
    if (allDigits(id) && id.size() < 10)
    {
        keys->highest_id = std::max(keys->highest_id, atoi(id.c_str()));
    }
    if (fields.kind == keys_format::KeysLineKind::Removed)
    {
        if (keys->keep_removed)
        {
            save_removed_key(keys, line.c_str());
        }
        return;
    }
    // The whole line waits, unchanged, for a fix.
    if (fields.kind == keys_format::KeysLineKind::Malformed)
    {
        badLine(line);
        save_removed_key(keys, line.c_str());
        return;
    }
    // The id is entered before TV_AddKey has judged the address, so a line refused below still
    // blocks later lines with the same id.
    if (!seen.insert(fields.number).second)
    {
        mwarn("%s line %u: agent id '%s' repeats an earlier line's; the first line is kept and this one is ignored "
              "until it is fixed.",
              g_keysFile.c_str(), number, id.c_str());
        save_removed_key(keys, line.c_str());
        return;
    }
    const std::string name(fields.name);
    const std::string address(fields.address);
    const std::string key(fields.key);
    if (TV_AddKey(keys, id.c_str(), name.c_str(), address.c_str(), key.c_str(), 0) < 0)
    {
        mwarn("%s line %u: the address '%.64s' registered for agent '%.64s' is not a valid address or range; the agent "
              "is ignored until it is fixed.",
              g_keysFile.c_str(), number, address.c_str(), id.c_str());
        // Kept so that the next TV_WriteKeys writes the line back instead of dropping the agent.
        save_removed_key(keys, line.c_str());
    }
}

bool writeAll(FILE* file, const std::string& text)
{
    return fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Once the rename takes path's name away, any other name of the replaced file (a hard
// link left in a group folder) would be its only one, holding the old keys where
// readers no longer know it for the key file: what it holds is emptied then. After
// the rename, not before: the key file itself is never seen empty.
void emptyOtherNames(int replaced, const char* path)
{
    struct stat st {};
    // The descriptor was opened before the rename and still refers to the old file. A file that
    // had two names now has a link count of 1 and is emptied; at 0 no name is left and there is
    // nothing to do.
    if (fstat(replaced, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0)
    {
        return;
    }
    // The fsync makes the emptying reach the disk before it is reported as done.
    if (ftruncate(replaced, 0) != 0 || fsync(replaced) != 0)
    {
        merror("The replaced '%s' has %lu other name(s) and could not be emptied: %s (%d).", path,
               static_cast<unsigned long>(st.st_nlink), strerror(errno), errno);
        return;
    }
    mwarn("The replaced '%s' had %lu other name(s) (hard links); what they held of it was emptied.", path,
          static_cast<unsigned long>(st.st_nlink));
}

// Writes path whole, so a crash leaves the old or the new file, never a part.
int writeReplacement(const char* path, const std::function<bool(FILE*)>& writer, const char* openFailure)
{
    w_replace_t replacement;
    // Mode 0600 asks for a file that only its owner can read and write, since it may hold keys.
    FILE* fp = w_replace_open(path, 0600, &replacement) == 0 ? w_replace_fp(&replacement) : nullptr;
    if (fp == nullptr)
    {
        w_replace_abort(&replacement);
        if (openFailure != nullptr)
        {
            merror("%s", openFailure);
        }
        return -1;
    }
    // A writer that fails costs only the temporary file; the one at path stays as it was.
    if (!writer(fp))
    {
        const int error = errno;
        merror("(1110): Could not write file '%s' due to [(%d)-(%s)].", w_replace_temporary(&replacement), error,
               strerror(error));
        w_replace_abort(&replacement);
        return -1;
    }
    if (w_replace_commit(&replacement) != 0)
    {
        merror("(1110): Could not write file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int replaceFile(const char* path, const std::function<bool(FILE*)>& writer, const char* openFailure)
{
    // Held across the rename, so that names the file keeps elsewhere can be found after it.
    const int replaced = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int result = writeReplacement(path, writer, openFailure);
    // A failed open is normal when no file exists yet, and O_NOFOLLOW makes it fail for a symbolic
    // link; the emptying is skipped then.
    if (replaced >= 0)
    {
        // Emptying and close may change errno, so the value left by the write is put back for the
        // caller.
        const int error = errno;
        // After a failed write the old file is still the one in use and must keep its content.
        if (result == 0)
        {
            emptyOtherNames(replaced, path);
        }
        close(replaced);
        errno = error;
    }
    return result;
}

bool wrongMode(const agent_keystore_t* keys)
{
    // TV_WriteKeys needs the raw key of each entry, so a table in encryption mode is refused
    // before the file is touched.
    if (keys->mode == KEYS_ENCRYPTION)
    {
        merror("Wrong key store usage, it should have been initialized in RAW or DUAL mode");
        return true;
    }
    return false;
}
} // namespace

void TEST_TV_SetKeysFile(const char* path)
{
    g_keysFile = path != nullptr ? path : KEYS_FILE;
}

const char* TV_GetKeysFile(void)
{
    // The pointer belongs to the string and holds only until the path is set again.
    return g_keysFile.c_str();
}

void TV_PassEmptyKeyfile(void)
{
    g_passEmpty = true;
}

// Takes over the stream and closes it; a null stream counts as an empty file.
void read_keys_from(agent_keystore_t* keys, FILE* stream, int mode, int keep_removed)
{
    // initTable resets the table, so the marks noted by the caller are saved here and put back.
    // Without them TV_KeysFileChanged would report a change right after loading.
    const time_t mtime = keys->file_mtime;
    const ino_t inode = keys->file_inode;
    tv_keys_detail::initTable(keys, mode, keep_removed);
    keys->file_mtime = mtime;
    keys->file_inode = inode;
    if (stream != nullptr)
    {
        char* buffer = nullptr;
        size_t size = 0;
        ssize_t got;
        unsigned int number = 0;
        std::unordered_set<uint32_t> seen;
        // One buffer, enlarged by getline as needed, serves all lines, so their length has no
        // limit here.
        while ((got = getline(&buffer, &size, stream)) >= 0)
        {
            std::string line(buffer, static_cast<size_t>(got));
            if (!line.empty() && line.back() == '\n')
            {
                line.pop_back();
            }
            // Blank and ignored lines are counted too, so the number in a warning matches the line
            // in an editor.
            readLine(keys, std::move(line), ++number, seen);
        }
        free(buffer);
        fclose(stream);
    }
    // Kept lines are not part of count: a file with nothing but malformed lines is treated as
    // empty.
    if (keys->count == 0)
    {
        if (!g_passEmpty)
        {
            merror_exit("%s", kEmpty);
        }
        mdebug1("%s", kEmpty);
    }
}

void TV_ReadKeys(agent_keystore_t* keys, int mode, int keep_removed)
{
    struct stat st {};
    // The marks for no file. TV_KeysFileChanged arrives at the same two values when stat fails, so
    // a file that stays missing is not a change.
    keys->file_mtime = -1;
    keys->file_inode = 0;
    // The marks are taken before the file is opened. If it is replaced in between, the new content
    // is loaded under old marks and the next check asks for another reload; in the other order
    // that change could go unseen.
    if (stat(g_keysFile.c_str(), &st) != 0)
    {
        if (!g_passEmpty)
        {
            merror("(1402): Authentication key file '%s' not found.", g_keysFile.c_str());
            merror_exit("%s", kEmpty);
        }
        mdebug1("(1402): Authentication key file '%s' not found.", g_keysFile.c_str());
    }
    else
    {
        keys->file_mtime = st.st_mtime;
        keys->file_inode = st.st_ino;
    }
    FILE* stream = fopen(g_keysFile.c_str(), "re");
    // A nonzero inode means that stat found the file, so it exists but cannot be opened. With
    // empty files allowed, the null stream goes on as an empty table.
    if (stream == nullptr && keys->file_inode != 0 && !g_passEmpty)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", g_keysFile.c_str(), errno, strerror(errno));
        merror_exit("%s", kEmpty);
    }
    read_keys_from(keys, stream, mode, keep_removed);
}

// Tests only that the file exists and opens; an empty one passes.
int TV_CheckKeys(void)
{
    if (access(g_keysFile.c_str(), F_OK) != 0)
    {
        merror("(1402): Authentication key file '%s' not found.", g_keysFile.c_str());
        merror("%s", kEmpty);
        return 0;
    }
    FILE* file = fopen(g_keysFile.c_str(), "re");
    if (file == nullptr)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", g_keysFile.c_str(), errno, strerror(errno));
        merror("(1402): Authentication key file '%s' not found.", g_keysFile.c_str());
        merror("%s", kEmpty);
        return 0;
    }
    fclose(file);
    return 1;
}

int TV_KeysFileChanged(const agent_keystore_t* keys)
{
    struct stat st {};
    const time_t mtime = stat(g_keysFile.c_str(), &st) == 0 ? st.st_mtime : -1;
    const ino_t inode = mtime == -1 ? 0 : st.st_ino;
    // st_mtime counts whole seconds, so the inode is what shows a replacement made within the same
    // second.
    return mtime != keys->file_mtime || inode != keys->file_inode ? 1 : 0;
}

int TV_WriteKeys(const agent_keystore_t* keys)
{
    if (wrongMode(keys))
    {
        return -1;
    }
    return replaceFile(
        g_keysFile.c_str(),
        [keys](FILE* file)
        {
            // The bound is exclusive: the entry at count is no agent and gets no line.
            for (unsigned int i = 0; i < keys->count; ++i)
            {
                const agent_keyentry_t* entry = keys->entries[i];
                if (!writeAll(file, std::string(entry->id) + " " + entry->name + " " + addressText(entry->address) + " "
                                        + entry->raw_key + "\n"))
                {
                    return false;
                }
            }
            // Kept lines must follow the entries. The first line of an id wins on loading, so a
            // repeated line written earlier would displace the agent now in use.
            for (unsigned int i = 0; i < keys->kept_line_count; ++i)
            {
                if (!writeAll(file, std::string(keys->kept_lines[i]) + "\n"))
                {
                    return false;
                }
            }
            return true;
        },
        nullptr);
}

int TV_ReadTimestamps(agent_keystore_t* keys)
{
    FILE* file = fopen(KEYS_TIMESTAMP_FILE, "re");
    if (file == nullptr)
    {
        // A missing file is no failure; the entries simply get no registration time from it.
        return errno == ENOENT ? 0 : -1;
    }
    char line[KEYS_LINE_SIZE];
    while (fgets(line, sizeof line, file))
    {
        char* fields[3] = {line, nullptr, nullptr};
        char* p = line;
        bool complete = true;
        // Cuts the line at its first three spaces: "001 web any DATE TIME" gives the fields 001,
        // web and any, and p ends up at DATE for the sscanf below.
        for (int i = 1; i <= 3 && complete; ++i)
        {
            p = strchr(p, ' ');
            complete = p != nullptr;
            if (complete)
            {
                *p++ = '\0';
                if (i < 3)
                {
                    fields[i] = p;
                }
            }
        }
        if (!complete)
        {
            continue;
        }
        const int index = TV_FindKeyById(keys, fields[0]);
        struct tm when {};
        if (index < 0
            || sscanf(p, "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min,
                      &when.tm_sec)
                   != 6)
        {
            continue;
        }
        // struct tm counts years from 1900 and months from 0, so 2030 becomes 130 and March
        // becomes 2.
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        // The file holds local time without an offset; -1 has mktime work out whether daylight
        // saving applied.
        when.tm_isdst = -1;
        keys->entries[index]->registered_at = mktime(&when);
    }
    fclose(file);
    return 0;
}

int TV_WriteTimestamps(const agent_keystore_t* keys)
{
    return replaceFile(
        KEYS_TIMESTAMP_FILE,
        [keys](FILE* file)
        {
            for (unsigned int i = 0; i < keys->count; ++i)
            {
                const agent_keyentry_t* entry = keys->entries[i];
                // Zero stands for an unknown time, and such an agent gets no line.
                if (entry->registered_at == 0)
                {
                    continue;
                }
                struct tm when {};
                char date[32];
                // Local time, to match the mktime in TV_ReadTimestamps.
                localtime_r(&entry->registered_at, &when);
                strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &when);
                if (!writeAll(file, std::string(entry->id) + " " + entry->name + " " + addressText(entry->address) + " "
                                        + date + "\n"))
                {
                    return false;
                }
            }
            return true;
        },
        "Couldn't open timestamp file for writing.");
}
