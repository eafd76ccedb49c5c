// The master's one agent key table and its lock, shared by enrollment, auth.sock and the key
// writer; an entry is saved before a change and put back when the change fails halfway.
#include <tv_enroll/keys/key_table.h>

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_enroll/basics/limits.h>

#include <tv_enroll/basics/checked.h>

// Holds the agent key table and its mutex, and can save one agent and put it back. An agent is
// either a loaded entry or a line of text among the kept lines; saving looks for the entry first
// and falls back to the line, and a non-empty raw_line later tells the restore which of the two it
// has. Saving and restoring take no lock themselves: the caller holds it across the save, the
// change and any restore that must be one step.
agent_keystore_t enrolld_keys {};
pthread_mutex_t enrolld_keys_lock = PTHREAD_MUTEX_INITIALIZER;

void enrolld_keys_lock_take(void)
{
    // A failed lock call ends the process, so callers have no result to test. A thread that
    // already holds the lock must not take it again.
    enrolld_lock(&enrolld_keys_lock);
}

void enrolld_keys_lock_release(void)
{
    enrolld_unlock(&enrolld_keys_lock);
}

namespace
{
// The index of the kept line whose first field is the id and whose name starts
// (or not) with "!", -1 when there is none.
int keptLine(const char* id, bool removed)
{
    const size_t length = strlen(id);
    for (unsigned i = 0; i < enrolld_keys.kept_line_count; ++i)
    {
        const char* line = enrolld_keys.kept_lines[i];
        // The space after the id makes the whole field match: "001" finds "001 web" but not "0011
        // web". The tests run left to right, so a line shorter than the id is never read past its
        // end. A name starting with "#" matches neither kind.
        if (strncmp(line, id, length) == 0 && line[length] == ' ' && line[length + 1] != '#' &&
            (line[length + 1] == '!') == removed)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void dropKeptLine(unsigned index)
{
    char* line = enrolld_keys.kept_lines[index];
    // The line may hold a key, so its text is wiped before the memory is freed.
    OPENSSL_cleanse(line, strlen(line));
    free(line);
    // Closes the gap and keeps the file order: dropping index 1 of 4 moves 2 pointers.
    memmove(enrolld_keys.kept_lines + index, enrolld_keys.kept_lines + index + 1,
            (enrolld_keys.kept_line_count - index - 1) * sizeof(char*));
    --enrolld_keys.kept_line_count;
}
} // namespace

enrolld_saved_entry_t::~enrolld_saved_entry_t()
{
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(raw_line.data(), raw_line.size());
}

bool enrolld_keys_save(const char* id, enrolld_saved_entry_t* out)
{
    out->id = id;
    const int index = TV_FindKeyById(&enrolld_keys, id);
    if (index < 0)
    {
        const int line = keptLine(id, false);
        if (line < 0)
        {
            return false;
        }
        out->raw_line = enrolld_keys.kept_lines[line];
        return true;
    }
    const agent_keyentry_t* entry = enrolld_keys.entries[index];
    out->name = entry->name;
    char address[IPSIZE + 4];
    // Stores the address with its prefix when it can be formatted, the bare address when it
    // cannot, and "any" when the entry has none.
    out->address = entry->address && TV_FormatIPWithPrefix(entry->address, address, sizeof(address)) == 0
                       ? address
                       : (entry->address ? entry->address->ip : "any");
    out->key = entry->raw_key ? entry->raw_key : "";
    out->registered_at = entry->registered_at;
    return true;
}

bool enrolld_keys_restore(const enrolld_saved_entry_t* saved)
{
    const char* id = saved->id.c_str();
    // The agent's present entry goes first, or its own name and address would count as taken in
    // the lookups below.
    TV_DeleteKey(&enrolld_keys, id, 1);
    // Each drop shifts the later lines, so the search starts again until no removed line of this
    // id is left.
    for (int line; (line = keptLine(id, true)) >= 0;)
    {
        dropKeptLine(static_cast<unsigned>(line));
    }
    if (!saved->raw_line.empty())
    {
        // A line still present is left alone, so restoring twice does not duplicate it.
        if (keptLine(id, false) < 0)
        {
            save_removed_key(&enrolld_keys, saved->raw_line.c_str());
        }
        return true;
    }
    const int named = TV_FindKeyByName(&enrolld_keys, saved->name.c_str());
    // Several agents may have "any" as address, so it is not looked up as a clash.
    const int addressed = saved->address == "any" ? -1 : TV_FindKeyByIP(&enrolld_keys, saved->address.c_str());
    if (named >= 0 || addressed >= 0 ||
        TV_AddKey(&enrolld_keys, id, saved->name.c_str(), saved->address.c_str(), saved->key.c_str(),
                  saved->registered_at) < 0)
    {
        merror("Unable to restore the keystore entry of agent '%s'.", id);
        return false;
    }
    return true;
}
