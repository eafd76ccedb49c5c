// The enrollment tokens of this manager, for auth.sock's token functions and for the agents'
// listener, which reads the store file to admit an enrolling agent. Secrets leave memory wiped.
#include <tv_enroll/enrollment_token_store.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <text/hex.hpp>
#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <shared/mutex_op.h>
#include <tv_enrollment/json_op.h>
#include <tv_enrollment/wipe_free.h>

#include "checked.h"

namespace
{
// The table is shared by all callers and guarded by its mutex: the public functions take the lock,
// and the helpers above them expect it to be held. Loading replaces the entries with those of the
// file; each change is made in memory first and then saveLocked() writes the whole table out. An
// enrollment calls consume, which counts a use and marks it in flight, then either release, which
// gives the use back, or commit, which keeps it.
struct Store
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    char* path = nullptr;
    // The file's modification time as of the last load or write. 0 stands for "nothing read yet",
    // so the next check finds a difference and loads.
    time_t mtime = 0;
    // The vector owns these raw pointers, so an entry taken out of it must go through freeEntry().
    std::vector<etoken_entry_t*> entries;
    // Uses consumed but not yet released or committed, one record per token id. They are keyed by
    // id and not by pointer, so they outlive a reload that replaces every entry.
    std::vector<etoken_inflight_t> inflight;
    // Ids revoked in memory whose write failed. A load marks them revoked again, and
    // etoken_store_reload_if_changed() retries the write.
    std::vector<std::string> pendingRevocations;
};

Store g_store;

const char* kNoInit = "The enrollment token store was used before etoken_store_init().";

// Null passes through, so an optional text that was not given stays null in the entry.
char* dupOrNull(const char* text)
{
    return text ? ENROLLD_CHECKED(strdup(text)) : nullptr;
}

// Also takes a half-filled entry: calloc() left its unset pointers null, and free() ignores those.
// The secret lies inside the struct itself, so it has to be wiped before the struct is freed.
void freeEntry(etoken_entry_t* entry)
{
    if (!entry)
    {
        return;
    }
    OPENSSL_cleanse(entry->secret, sizeof(entry->secret));
    free(entry->address);
    free(entry->ca);
    free(entry->description);
    free(entry);
}

// clear() alone would drop the pointers and leak the entries, with their secrets still in memory.
void freeEntries(std::vector<etoken_entry_t*>& entries)
{
    for (etoken_entry_t* entry : entries)
    {
        freeEntry(entry);
    }
    entries.clear();
}

// The entry returned still belongs to the store. A reload or purge frees it, so the pointer must
// not be used once the lock is let go.
etoken_entry_t* findLocked(const char* id)
{
    for (etoken_entry_t* entry : g_store.entries)
    {
        if (strcmp(entry->id, id) == 0)
        {
            return entry;
        }
    }
    return nullptr;
}

uint32_t inflightCount(const char* id)
{
    for (const auto& record : g_store.inflight)
    {
        if (strcmp(record.id, id) == 0)
        {
            return record.count;
        }
    }
    return 0;
}

// Takes one use off the id's record and removes the record with the last one: a count of 2 becomes
// 1, a count of 1 goes. An id without a record is ignored.
void inflightDrop(const char* id)
{
    for (size_t i = 0; i < g_store.inflight.size(); ++i)
    {
        if (strcmp(g_store.inflight[i].id, id) == 0)
        {
            if (g_store.inflight[i].count > 1)
            {
                --g_store.inflight[i].count;
            }
            else
            {
                // The order of the records has no meaning, so the last one fills the gap and
                // nothing is shifted. When the record is itself the last, it is copied onto itself
                // and then popped.
                g_store.inflight[i] = g_store.inflight.back();
                g_store.inflight.pop_back();
            }
            return;
        }
    }
}

// Checks the length of the text and then the length of the decoded bytes, so exactly size bytes
// are ever copied. On failure out is left as it was.
bool decodeInto(const cJSON* item, size_t textLength, unsigned char* out, size_t size)
{
    if (!cJSON_IsString(item) || strlen(item->valuestring) != textLength)
    {
        return false;
    }
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (base64url_decode(item->valuestring, &bytes, &length) != 0)
    {
        return false;
    }
    bool ok = length == size;
    if (ok)
    {
        memcpy(out, bytes, size);
    }
    // The bytes may be a token's secret, so this copy is wiped whether or not its length was
    // right.
    OPENSSL_cleanse(bytes, length);
    free(bytes);
    return ok;
}

// Refuses NaN, negative numbers and those above maximum, which makes the callers' later casts to
// integer types well defined. A fraction is cut off: 3.9 is read as 3. On failure value is not
// set.
bool readNumber(const cJSON* item, double maximum, double* value)
{
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble) || item->valuedouble < 0 ||
        item->valuedouble > maximum)
    {
        return false;
    }
    *value = std::trunc(item->valuedouble);
    return true;
}

// As a double the literal rounds up to 2^63, so just that value is clamped to INT64_MAX; casting
// it would be undefined. The next smaller double, 2^63 - 1024, still fits and is cast.
int64_t toInt64(double value)
{
    // 2^63 itself is accepted by the format but is one past the range.
    return value >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(value);
}

// The file may leave an optional member out or write it as null; both read the same.
bool nullOrAbsent(const cJSON* item)
{
    return !item || cJSON_IsNull(item);
}

// One element of "tokens"; null with the reason when it breaks a rule.
etoken_entry_t* readEntry(const cJSON* element, const char** reason)
{
    if (!cJSON_IsObject(element))
    {
        *reason = "not an object";
        return nullptr;
    }
    // Zeroed memory matters twice: any failing check below can hand the entry to freeEntry(), and
    // the id copied without its terminator still ends in a zero.
    auto* entry = ENROLLD_CHECKED(static_cast<etoken_entry_t*>(calloc(1, sizeof(etoken_entry_t))));
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(element, "id");
    const cJSON* secret = cJSON_GetObjectItemCaseSensitive(element, "secret");
    const cJSON* adr = cJSON_GetObjectItemCaseSensitive(element, "adr");
    const cJSON* pin = cJSON_GetObjectItemCaseSensitive(element, "pin");
    const cJSON* ca = cJSON_GetObjectItemCaseSensitive(element, "ca");
    const cJSON* description = cJSON_GetObjectItemCaseSensitive(element, "description");
    unsigned char idBytes[ETOKEN_ID_SIZE];
    double created = 0, expires = 0, maxUses = 0, uses = 0;
    // The first broken rule ends the chain and gives the reason. The id is decoded only to prove
    // it valid, since the entry keeps its text, while secret and pin are decoded straight into the
    // entry. The anchor test compares two absences: it fails when pin and ca are both there or
    // both missing. The texts are duplicated only after every check has passed.
    if (!decodeInto(id, ETOKEN_ID_TEXT_SIZE, idBytes, sizeof(idBytes)))
    {
        *reason = "invalid id";
    }
    else if (!nullOrAbsent(secret) && !decodeInto(secret, ETOKEN_ID_TEXT_SIZE, entry->secret, ETOKEN_SECRET_SIZE))
    {
        *reason = "invalid secret";
    }
    else if (!cJSON_IsString(adr) || !*adr->valuestring)
    {
        *reason = "invalid adr";
    }
    else if (!nullOrAbsent(pin) && !decodeInto(pin, 43, entry->pin, ETOKEN_PIN_SIZE))
    {
        *reason = "invalid pin";
    }
    else if (!nullOrAbsent(ca) && !(cJSON_IsString(ca) && *ca->valuestring))
    {
        *reason = "invalid ca";
    }
    else if (nullOrAbsent(pin) == nullOrAbsent(ca))
    {
        *reason = "not exactly one anchor";
    }
    else if (!readNumber(cJSON_GetObjectItemCaseSensitive(element, "created"), 9223372036854775808.0, &created))
    {
        *reason = "invalid created";
    }
    else if (!readNumber(cJSON_GetObjectItemCaseSensitive(element, "expires"), 9223372036854775808.0, &expires))
    {
        *reason = "invalid expires";
    }
    else if (!readNumber(cJSON_GetObjectItemCaseSensitive(element, "max_uses"), 4294967295.0, &maxUses))
    {
        *reason = "invalid max_uses";
    }
    else if (!readNumber(cJSON_GetObjectItemCaseSensitive(element, "uses"), 4294967295.0, &uses))
    {
        *reason = "invalid uses";
    }
    else if (!cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(element, "revoked")))
    {
        *reason = "invalid revoked";
    }
    else if (!nullOrAbsent(description) && !cJSON_IsString(description))
    {
        *reason = "invalid description";
    }
    else
    {
        // decodeInto() has proved that the text is exactly this long, so the copy takes all of it
        // but not its terminator.
        memcpy(entry->id, id->valuestring, ETOKEN_ID_TEXT_SIZE);
        entry->has_secret = nullOrAbsent(secret) ? 0 : 1;
        entry->address = dupOrNull(adr->valuestring);
        entry->has_pin = nullOrAbsent(pin) ? 0 : 1;
        entry->ca = nullOrAbsent(ca) ? nullptr : dupOrNull(ca->valuestring);
        entry->created = toInt64(created);
        entry->expires = toInt64(expires);
        // readNumber() capped both counts at 4294967295, the largest uint32_t, so neither cast can
        // overflow.
        entry->max_uses = static_cast<uint32_t>(maxUses);
        entry->uses = static_cast<uint32_t>(uses);
        entry->revoked = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(element, "revoked")) ? 1 : 0;
        entry->description = nullOrAbsent(description) ? nullptr : dupOrNull(description->valuestring);
        return entry;
    }
    // Reached only after a failed check. The secret may have been decoded by then, and freeEntry()
    // wipes it.
    freeEntry(entry);
    return nullptr;
}

// cJSON_Delete() frees strings without clearing them, so this must run before it on a parsed
// store. A document without a "tokens" array is left alone.
void wipeSecrets(cJSON* document)
{
    const cJSON* tokens = cJSON_GetObjectItemCaseSensitive(document, "tokens");
    for (const cJSON* element = cJSON_IsArray(tokens) ? tokens->child : nullptr; element; element = element->next)
    {
        const cJSON* secret = cJSON_GetObjectItemCaseSensitive(element, "secret");
        if (cJSON_IsString(secret))
        {
            OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
        }
    }
}

// Returns 0 when the file was loaded or does not exist, and -1 when it could not be used. The new
// entries are gathered in a separate list and swapped in after the last check, so a failed load
// leaves the current tokens untouched.
int loadLocked()
{
    const char* path = g_store.path;
    if (!path)
    {
        merror("%s", kNoInit);
        return -1;
    }
    // The time is taken before the file is read. If a newer file lands in between, mtime keeps the
    // older time and a later check still sees the difference.
    struct stat st;
    if (stat(path, &st) != 0)
    {
        // A missing file is an empty store and not an error, so tokens loaded earlier are dropped
        // here. Any other stat() failure keeps them.
        if (errno == ENOENT)
        {
            mdebug1("The enrollment token store '%s' does not exist yet: no tokens loaded.", path);
            freeEntries(g_store.entries);
            g_store.mtime = 0;
            return 0;
        }
        mwarn("Could not read the enrollment token store '%s': %s. The tokens already loaded are kept.", path,
              strerror(errno));
        return -1;
    }
    if (st.st_size > ETOKEN_STORE_MAX_BYTES)
    {
        mwarn("The enrollment token store '%s' is %lld bytes, above the %d supported: it is not loaded. The tokens "
              "already loaded are kept.",
              path, static_cast<long long>(st.st_size), ETOKEN_STORE_MAX_BYTES);
        return -1;
    }
    cJSON* document = json_fread(path);
    if (!document)
    {
        mwarn("The enrollment token store '%s' is not valid JSON. The tokens already loaded are kept.", path);
        return -1;
    }
    // Only the branch that swaps the new entries in sets this to 0. The others fall through to the
    // same wipe and delete at the end.
    int rc = -1;
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(document, "version");
    const cJSON* tokens = cJSON_GetObjectItemCaseSensitive(document, "tokens");
    if (!cJSON_IsNumber(version) || version->valuedouble != 1.0)
    {
        mwarn("The enrollment token store '%s' has an unsupported version. The tokens already loaded are kept.", path);
    }
    else if (!cJSON_IsArray(tokens))
    {
        mwarn("The enrollment token store '%s' has no 'tokens' array. The tokens already loaded are kept.", path);
    }
    else
    {
        std::vector<etoken_entry_t*> read;
        // Counts every element from 0, dropped ones too, so a warning names the token's place in
        // the file's array.
        int position = 0;
        int dropped = 0;
        for (const cJSON* element = tokens->child; element; element = element->next, ++position)
        {
            const char* reason = nullptr;
            etoken_entry_t* entry = readEntry(element, &reason);
            if (entry)
            {
                read.push_back(entry);
                continue;
            }
            // Only the first ten bad tokens get a line of their own, while the count goes on: with
            // 12 of them the log has ten such lines and the summary says 12.
            if (dropped++ < 10)
            {
                mwarn("The enrollment token store '%s' is malformed: token %d is invalid (%s). That token is dropped "
                      "and the rest of the store is loaded; the next write removes it from the file.",
                      path, position, reason);
            }
        }
        // Only readable tokens count towards the limit, and a store holding exactly the limit is
        // accepted.
        if (read.size() > ETOKEN_STORE_MAX)
        {
            mwarn("The enrollment token store '%s' holds %d tokens, above the %d supported: it is not loaded. Purge "
                  "it on the master (kelto-manager-enrolld --purge-enrollment-tokens) and let it synchronise. The "
                  "tokens already loaded are kept.",
                  path, static_cast<int>(read.size()), ETOKEN_STORE_MAX);
            // Nothing else owns these entries yet, so they have to be freed here.
            freeEntries(read);
        }
        else
        {
            // The old entries are freed first, so the swap leaves the local list empty and nothing
            // is freed twice or leaked. In-flight records are not touched.
            freeEntries(g_store.entries);
            g_store.entries.swap(read);
            g_store.mtime = st.st_mtime;
            // Revocations not yet written hold over the replicated file.
            std::vector<std::string> still;
            // The file just read may still show such a token as usable, so the flag is set again.
            // An id the file no longer holds leaves the list, as there is nothing left to revoke.
            for (const auto& id : g_store.pendingRevocations)
            {
                if (etoken_entry_t* entry = findLocked(id.c_str()))
                {
                    entry->revoked = 1;
                    still.push_back(id);
                }
            }
            g_store.pendingRevocations.swap(still);
            if (dropped > 0)
            {
                mwarn("Loaded %d enrollment token(s) from '%s'; %d could not be read and were dropped.",
                      static_cast<int>(g_store.entries.size()), path, dropped);
            }
            else
            {
                mdebug1("Loaded %d enrollment token(s) from '%s'.", static_cast<int>(g_store.entries.size()), path);
            }
            rc = 0;
        }
    }
    // The parsed tree still holds each secret as text, whichever branch was taken above.
    wipeSecrets(document);
    cJSON_Delete(document);
    return rc;
}

// Builds the object that readEntry() reads back, with an optional member that is not set written
// as null. The caller owns the result; null means that a value could not be encoded.
cJSON* entryToFile(const etoken_entry_t* entry)
{
    cJSON* object = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(object, "id", entry->id);
    if (entry->has_secret)
    {
        char* secret = base64url_encode(entry->secret, ETOKEN_SECRET_SIZE);
        if (!secret)
        {
            merror("Could not encode the secret of the enrollment token '%s'.", entry->id);
            cJSON_Delete(object);
            return nullptr;
        }
        cJSON_AddStringToObject(object, "secret", secret);
        // cJSON has made its own copy of the text by now, so this one can be wiped and freed.
        wipeFree(secret);
    }
    else
    {
        cJSON_AddNullToObject(object, "secret");
    }
    cJSON_AddStringToObject(object, "adr", entry->address);
    if (entry->has_pin)
    {
        char* pin = base64url_encode(entry->pin, ETOKEN_PIN_SIZE);
        if (!pin)
        {
            merror("Could not encode the pin of the enrollment token '%s'.", entry->id);
            wipeSecrets(object);
            cJSON_Delete(object);
            return nullptr;
        }
        cJSON_AddStringToObject(object, "pin", pin);
        free(pin);
    }
    else
    {
        cJSON_AddNullToObject(object, "pin");
    }
    if (entry->ca)
    {
        cJSON_AddStringToObject(object, "ca", entry->ca);
    }
    else
    {
        cJSON_AddNullToObject(object, "ca");
    }
    cJSON_AddNumberToObject(object, "created", static_cast<double>(entry->created));
    // An expiry of INT64_MAX becomes 2^63 as a double. readNumber() accepts that value and
    // toInt64() turns it back into INT64_MAX, so it survives the round trip.
    cJSON_AddNumberToObject(object, "expires", static_cast<double>(entry->expires));
    cJSON_AddNumberToObject(object, "max_uses", entry->max_uses);
    cJSON_AddNumberToObject(object, "uses", entry->uses);
    cJSON_AddBoolToObject(object, "revoked", entry->revoked);
    if (entry->description)
    {
        cJSON_AddStringToObject(object, "description", entry->description);
    }
    else
    {
        cJSON_AddNullToObject(object, "description");
    }
    return object;
}

// Wipes the tree's own copies of the secrets; those in the store's entries stay as they are.
void wipeFileSecrets(cJSON* root)
{
    const cJSON* tokens = cJSON_GetObjectItemCaseSensitive(root, "tokens");
    for (const cJSON* element = tokens ? tokens->child : nullptr; element; element = element->next)
    {
        const cJSON* secret = cJSON_GetObjectItemCaseSensitive(element, "secret");
        if (cJSON_IsString(secret))
        {
            OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
        }
    }
}

// 0 written, -1 failed, -2 over the size limit (file untouched).
int saveLocked()
{
    // Each save writes the whole table to a temporary file, and the real one is replaced only by
    // the move at the end. A failure before that leaves the previous store in place.
    const char* path = g_store.path;
    if (!path)
    {
        merror("%s", kNoInit);
        return -1;
    }
    cJSON* root = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddNumberToObject(root, "version", 1);
    cJSON* tokens = cJSON_AddArrayToObject(root, "tokens");
    for (const etoken_entry_t* entry : g_store.entries)
    {
        cJSON* object = entryToFile(entry);
        if (!object)
        {
            // The objects added so far already carry secrets, so the unfinished tree is wiped
            // before it is deleted.
            wipeFileSecrets(root);
            cJSON_Delete(root);
            return -1;
        }
        cJSON_AddItemToArray(tokens, object);
    }
    char* text = cJSON_PrintUnformatted(root);
    // From here the serialised text holds the secrets, which is why each later way out passes it
    // to wipeFree().
    wipeFileSecrets(root);
    cJSON_Delete(root);
    if (!text)
    {
        merror("Could not serialise the enrollment token store.");
        return -1;
    }
    const size_t length = strlen(text);
    // Checked before a temporary file is made. The separate -2 lets etoken_store_create() tell a
    // store that is too big from a write that failed.
    if (length > ETOKEN_STORE_MAX_BYTES)
    {
        merror("The enrollment token store would take %zu bytes, over the %d byte limit. Purge the tokens that are no "
               "longer usable (--purge-enrollment-tokens).",
               length, ETOKEN_STORE_MAX_BYTES);
        wipeFree(text);
        return -2;
    }
    temp_file_t temp {};
    int created = TempFile(&temp, path, 0);
    if (created != 0)
    {
        merror("Could not open a temporary file for '%s': %s", path, strerror(errno));
        wipeFree(text);
        return -1;
    }
    int rc = 0;
    // The order counts: fflush() hands the buffered bytes to the kernel and only then can fsync()
    // bring them to disk. The chain stops at the first step that fails.
    if (fwrite(text, 1, length, temp.fp) != length || fputc('\n', temp.fp) == EOF || fflush(temp.fp) != 0 ||
        fsync(fileno(temp.fp)) != 0)
    {
        merror("(1110): Could not write file '%s' due to [(%d)-(%s)].", temp.name, errno, strerror(errno));
        rc = -1;
    }
    // Set before the move, so the file never appears under its real name with another mode. 0660
    // lets owner and group read and write.
    if (rc == 0 && fchmod(fileno(temp.fp), 0660) != 0)
    {
        merror("Could not set the mode of '%s': %s", temp.name, strerror(errno));
        rc = -1;
    }
    // fclose() stands first in the condition so that the file is closed even after an earlier
    // error; its own failure is reported only when there was none.
    if (fclose(temp.fp) != 0 && rc == 0)
    {
        merror("(1140): Could not close file '%s' due to [(%d)-(%s)].", temp.name, errno, strerror(errno));
        rc = -1;
    }
    if (rc == 0 && TV_MoveFile(temp.name, path) != 0)
    {
        merror("Could not write the enrollment token store '%s'.", path);
        rc = -1;
    }
    if (rc != 0)
    {
        unlink(temp.name);
    }
    else
    {
        struct stat st;
        // Remembering the time of our own write keeps the next check from reading it back as a
        // change. If stat() fails, 0 makes that check load the file.
        g_store.mtime = stat(path, &st) == 0 ? st.st_mtime : 0;
    }
    free(temp.name);
    wipeFree(text);
    return rc;
}

// The expiry second itself is already too late, and a max_uses of 0 means no limit. With max_uses
// 5 a token is dead once uses reaches 5. etoken_store_consume() applies the same tests.
bool isDead(const etoken_entry_t* entry, time_t now)
{
    return entry->revoked || now >= entry->expires || (entry->max_uses != 0 && entry->uses >= entry->max_uses);
}

// Removes the tokens that match; their ids go to `ids` when given.
int purgeLocked(int all, time_t now, cJSON* ids)
{
    int removed = 0;
    std::vector<etoken_entry_t*> kept;
    for (etoken_entry_t* entry : g_store.entries)
    {
        // A single-use token whose enrollment is still running has 1 of 1 uses and looks dead, but
        // a release may give that use back, so it is kept. With all set, in-flight tokens go too.
        if (all || (isDead(entry, now) && inflightCount(entry->id) == 0))
        {
            if (ids)
            {
                // cJSON copies the id, so it must be added before the entry is freed.
                cJSON_AddItemToArray(ids, cJSON_CreateString(entry->id));
            }
            freeEntry(entry);
            ++removed;
        }
        else
        {
            kept.push_back(entry);
        }
    }
    g_store.entries.swap(kept);
    return removed;
}

} // namespace

// Only sets the path: nothing is read here, and entries already in memory stay until a load. It
// must come before any call that loads or saves, as those fail without a path.
void etoken_store_init(const char* path)
{
    TV_MutexLock lock(&g_store.mutex);
    free(g_store.path);
    g_store.path = dupOrNull(path);
    g_store.mtime = 0;
}

int etoken_store_load(void)
{
    TV_MutexLock lock(&g_store.mutex);
    return loadLocked();
}

// Returns 1 when the file was loaded again, 0 when there was nothing to load and -1 on failure.
// Unlike a load, a missing file does not empty the store here.
int etoken_store_reload_if_changed(void)
{
    TV_MutexLock lock(&g_store.mutex);
    if (!g_store.path)
    {
        merror("%s", kNoInit);
        return -1;
    }
    int rc = 0;
    struct stat st;
    if (stat(g_store.path, &st) != 0)
    {
        if (g_store.entries.empty())
        {
            g_store.mtime = 0;
        }
    }
    else if (st.st_mtime != g_store.mtime)
    {
        // Any difference in time counts, not just a later one, so a file replaced by an older copy
        // is read as well.
        rc = loadLocked() == 0 ? 1 : -1;
    }
    // Runs after the reload, which has marked the pending ids as revoked in the new entries, so
    // this save carries them to disk.
    if (!g_store.pendingRevocations.empty() && saveLocked() == 0)
    {
        mdebug1("Persisted %d enrollment token revocation(s) that a previous write could not.",
                static_cast<int>(g_store.pendingRevocations.size()));
        g_store.pendingRevocations.clear();
    }
    return rc;
}

// Returns 0 with the answer set, -1 on failure, -2 when the store has no room and -3 when the file
// would be too big. The answer is null unless 0 is returned, and the caller then owns it.
int etoken_store_create(const etoken_mint_t* mint, time_t now, cJSON** answer)
{
    if (!answer)
    {
        return -1;
    }
    *answer = nullptr;
    if (!mint || !mint->address || mint->ttl <= 0 || (mint->has_pin != 0) == (mint->ca != nullptr))
    {
        merror("Cannot mint an enrollment token: the request carries no endpoint, no lifetime or not exactly one "
               "anchor.");
        return -1;
    }
    // The sum is tested by subtraction, because now + ttl could itself overflow, which is
    // undefined for signed numbers. The expiry computed further down relies on this.
    if (now < 0 || mint->ttl > ETOKEN_MAX_TTL || now > INT64_MAX - mint->ttl)
    {
        merror("Cannot mint an enrollment token: a lifetime of %ld second(s) would expire outside the range the "
               "store can represent.",
               static_cast<long>(mint->ttl));
        return -1;
    }
    TV_MutexLock lock(&g_store.mutex);
    // Dead tokens are cleared out only when the table is full. If the rest are all usable or in
    // flight, nothing is freed and the mint is refused.
    if (g_store.entries.size() >= ETOKEN_STORE_MAX)
    {
        int removed = purgeLocked(0, now, nullptr);
        if (removed > 0)
        {
            minfo("Purged %d enrollment token(s) that could no longer authorise an enrollment to make room in the "
                  "store.",
                  removed);
            if (saveLocked() != 0)
            {
                return -1;
            }
        }
        if (g_store.entries.size() >= ETOKEN_STORE_MAX)
        {
            return -2;
        }
    }
    unsigned char idBytes[ETOKEN_ID_SIZE];
    char* id = nullptr;
    for (int draw = 0; draw < 8 && !id; ++draw)
    {
        if (RAND_bytes(idBytes, sizeof(idBytes)) != 1)
        {
            merror("Unable to mint an enrollment token: the CSPRNG (RAND_bytes) failed.");
            return -1;
        }
        id = base64url_encode(idBytes, sizeof(idBytes));
        if (!id)
        {
            merror("Unable to mint an enrollment token: the identifier could not be encoded.");
            return -1;
        }
        // Ids must be unique, since findLocked() returns the first match. An id already taken is
        // thrown away and another drawn, up to eight times.
        if (findLocked(id))
        {
            free(id);
            id = nullptr;
        }
    }
    if (!id)
    {
        merror("Unable to mint an enrollment token: no free identifier was drawn.");
        return -1;
    }
    auto* entry = ENROLLD_CHECKED(static_cast<etoken_entry_t*>(calloc(1, sizeof(etoken_entry_t))));
    memcpy(entry->id, id, ETOKEN_ID_TEXT_SIZE);
    free(id);
    // Without a credential has_secret stays 0 from calloc(), and the encoded token below then
    // carries no key.
    if (!mint->no_credential)
    {
        if (RAND_bytes(entry->secret, ETOKEN_SECRET_SIZE) != 1)
        {
            merror("Unable to mint an enrollment token: the CSPRNG (RAND_bytes) failed.");
            freeEntry(entry);
            return -1;
        }
        entry->has_secret = 1;
    }
    entry->address = dupOrNull(mint->address);
    entry->has_pin = mint->has_pin;
    memcpy(entry->pin, mint->pin, sizeof(entry->pin));
    entry->ca = dupOrNull(mint->ca);
    entry->description = dupOrNull(mint->description);
    entry->created = now;
    entry->expires = now + mint->ttl;
    entry->max_uses = mint->max_uses;

    // Borrows address and ca from the entry, so it must not free them, and the entry has to live
    // until the encoding is done.
    enrollment_token_t token {};
    token.version = ETOKEN_VERSION;
    token.address = entry->address;
    token.has_pin = entry->has_pin;
    memcpy(token.pin, entry->pin, sizeof(token.pin));
    token.ca = entry->ca;
    if (entry->has_secret)
    {
        token.has_key = 1;
        // The key is the raw id followed by the secret, so one field carries both the name to look
        // up and the proof.
        memcpy(token.key, idBytes, ETOKEN_ID_SIZE);
        memcpy(token.key + ETOKEN_ID_SIZE, entry->secret, ETOKEN_SECRET_SIZE);
    }
    char* text = etoken_encode(&token);
    // This stack copy of the secret is wiped at once, before the result of the encoding is even
    // looked at.
    OPENSSL_cleanse(token.key, sizeof(token.key));
    if (!text)
    {
        merror("Could not encode an enrollment token for the endpoint '%s'.", entry->address);
        freeEntry(entry);
        return -1;
    }
    // saveLocked() writes what is in the table, so the entry has to be added first. If the save
    // fails it is taken off again; the lock is still held, so the last element is this one.
    g_store.entries.push_back(entry);
    int saved = saveLocked();
    if (saved != 0)
    {
        g_store.entries.pop_back();
        freeEntry(entry);
        wipeFree(text);
        return saved == -2 ? -3 : -1;
    }
    if (g_store.entries.size() >= ETOKEN_STORE_WARN)
    {
        mwarn("The enrollment token store holds %d of the %d tokens it accepts. Purge the ones that are no longer "
              "usable (--purge-enrollment-tokens).",
              static_cast<int>(g_store.entries.size()), ETOKEN_STORE_MAX);
    }
    cJSON* out = ENROLLD_CHECKED(cJSON_CreateObject());
    // The full token text goes out only in this answer. The store keeps its parts, and the log
    // line below names just the id.
    cJSON_AddStringToObject(out, "token", text);
    cJSON_AddStringToObject(out, "id", entry->id);
    cJSON_AddStringToObject(out, "adr", entry->address);
    cJSON_AddNumberToObject(out, "expires", static_cast<double>(entry->expires));
    if (entry->has_pin)
    {
        cJSON_AddStringToObject(out, "pin_hex", base::utils::hexOf(std::span(entry->pin, ETOKEN_PIN_SIZE)).c_str());
    }
    wipeFree(text);
    *answer = out;
    minfo("Enrollment token '%s' minted for '%s' (expires %ld, max_uses %u, credential %s)%s%s", entry->id,
          entry->address, static_cast<long>(entry->expires), entry->max_uses, entry->has_secret ? "yes" : "no",
          entry->description ? ", description " : "", entry->description ? entry->description : "");
    return 0;
}

// Lists every token, dead ones too. The credential member only says whether there is a secret,
// which itself is never put in the list. The caller owns the array.
cJSON* etoken_store_list(void)
{
    TV_MutexLock lock(&g_store.mutex);
    cJSON* list = ENROLLD_CHECKED(cJSON_CreateArray());
    for (const etoken_entry_t* entry : g_store.entries)
    {
        cJSON* object = ENROLLD_CHECKED(cJSON_CreateObject());
        cJSON_AddStringToObject(object, "id", entry->id);
        cJSON_AddStringToObject(object, "adr", entry->address);
        cJSON_AddNumberToObject(object, "created", static_cast<double>(entry->created));
        cJSON_AddNumberToObject(object, "expires", static_cast<double>(entry->expires));
        cJSON_AddNumberToObject(object, "max_uses", entry->max_uses);
        cJSON_AddNumberToObject(object, "uses", entry->uses);
        cJSON_AddBoolToObject(object, "revoked", entry->revoked);
        cJSON_AddBoolToObject(object, "credential", entry->has_secret);
        if (entry->description)
        {
            cJSON_AddStringToObject(object, "description", entry->description);
        }
        else
        {
            cJSON_AddNullToObject(object, "description");
        }
        cJSON_AddItemToArray(list, object);
    }
    return list;
}

// Returns 0 when the token is revoked on disk, -1 for an unknown id and -2 when it is revoked in
// memory but the write failed.
int etoken_store_revoke(const char* id)
{
    TV_MutexLock lock(&g_store.mutex);
    etoken_entry_t* entry = id ? findLocked(id) : nullptr;
    if (!entry)
    {
        mdebug1("Cannot revoke the enrollment token '%s': unknown identifier.", id ? id : "");
        return -1;
    }
    bool pending = std::find(g_store.pendingRevocations.begin(), g_store.pendingRevocations.end(), id) !=
                   g_store.pendingRevocations.end();
    // A token still waiting for its write goes on to the save below, so asking again is also a
    // retry.
    if (entry->revoked && !pending)
    {
        mdebug1("The enrollment token '%s' was already revoked.", id);
        return 0;
    }
    // Set before the save and left set if that fails, so etoken_store_consume() refuses the token
    // from now on either way.
    entry->revoked = 1;
    if (saveLocked() != 0)
    {
        if (!pending)
        {
            g_store.pendingRevocations.emplace_back(id);
        }
        return -2;
    }
    // The save wrote the whole table, so revocations left over from earlier failures reached the
    // disk with this one.
    g_store.pendingRevocations.clear();
    minfo("Enrollment token '%s' revoked.", id);
    return 0;
}

// Returns how many tokens were removed, or -1 if the purge could not be saved. When nothing
// matched, ids receives an empty array and no file is written; on failure it stays null. The
// caller owns the array.
int etoken_store_purge(int all, time_t now, cJSON** ids)
{
    if (ids)
    {
        *ids = nullptr;
    }
    cJSON* removedIds = ENROLLD_CHECKED(cJSON_CreateArray());
    enrolld_lock(&g_store.mutex);
    int removed = purgeLocked(all, now, removedIds);
    if (removed == 0)
    {
        enrolld_unlock(&g_store.mutex);
    }
    else if (saveLocked() != 0)
    {
        // The lock must be let go first, because etoken_store_load() takes the same mutex. Loading
        // again undoes the purge in memory, so that it matches the file.
        enrolld_unlock(&g_store.mutex);
        merror("Could not persist the enrollment token purge; reloading the store from disk.");
        etoken_store_load();
        cJSON_Delete(removedIds);
        return -1;
    }
    else
    {
        enrolld_unlock(&g_store.mutex);
        minfo("Purged %d enrollment token(s) (%s).", removed, all ? "all" : "no longer usable");
    }
    if (ids)
    {
        *ids = removedIds;
    }
    else
    {
        cJSON_Delete(removedIds);
    }
    return removed;
}

// Returns 0 when the use is granted, 1 for unknown or revoked, 2 for expired and 3 for used up.
// Each 0 should be followed by one release or one commit, or the token stays in flight and a
// normal purge passes over it.
int etoken_store_consume(const char* id, time_t now)
{
    TV_MutexLock lock(&g_store.mutex);
    etoken_entry_t* entry = id ? findLocked(id) : nullptr;
    if (!entry || entry->revoked)
    {
        mdebug1("The enrollment token '%s' is unknown or revoked.", id ? id : "");
        return 1;
    }
    if (now >= entry->expires)
    {
        mdebug1("The enrollment token '%s' expired.", id);
        return 2;
    }
    if (entry->max_uses != 0 && entry->uses >= entry->max_uses)
    {
        mdebug1("The enrollment token '%s' has no uses left.", id);
        return 3;
    }
    // The use is counted before the enrollment is carried out, under the same lock as the checks.
    // With one use left, a second request arriving meanwhile gets 3.
    ++entry->uses;
    bool found = false;
    for (auto& record : g_store.inflight)
    {
        if (strcmp(record.id, id) == 0)
        {
            ++record.count;
            found = true;
        }
    }
    if (!found)
    {
        etoken_inflight_t record {};
        memcpy(record.id, entry->id, sizeof(record.id));
        record.count = 1;
        g_store.inflight.push_back(record);
    }
    if (saveLocked() != 0)
    {
        merror("Could not persist the use of the enrollment token '%s'; the enrollment continues. The use count is "
               "not durable: a restart before the next successful write may admit another enrollment with this "
               "token.",
               id);
    }
    mdebug2("Enrollment token '%s' consumed.", id);
    return 0;
}

void etoken_store_release(const char* id)
{
    if (!id)
    {
        return;
    }
    TV_MutexLock lock(&g_store.mutex);
    // Dropped even if the token has been purged since, so no record is left behind for an id that
    // is gone.
    inflightDrop(id);
    etoken_entry_t* entry = findLocked(id);
    // uses is unsigned: without this test, taking one off 0 would wrap to 4294967295 and a limited
    // token would look used up.
    if (entry && entry->uses > 0)
    {
        --entry->uses;
        saveLocked();
        mdebug2("Use of the enrollment token '%s' released.", id);
    }
    else
    {
        mdebug2("Nothing to release for the enrollment token '%s'.", id);
    }
}

// Ends the in-flight mark and reports the counts. Nothing is saved, as consume has already counted
// the use. If the token is gone it returns -1 and leaves uses and max_uses unset.
int etoken_store_commit(const char* id, uint32_t* uses, uint32_t* max_uses)
{
    if (!id)
    {
        return -1;
    }
    TV_MutexLock lock(&g_store.mutex);
    inflightDrop(id);
    const etoken_entry_t* entry = findLocked(id);
    if (entry)
    {
        if (uses)
        {
            *uses = entry->uses;
        }
        if (max_uses)
        {
            *max_uses = entry->max_uses;
        }
    }
    mdebug2("Use of the enrollment token '%s' committed.", id);
    return entry ? 0 : -1;
}

int etoken_store_count(void)
{
    TV_MutexLock lock(&g_store.mutex);
    return static_cast<int>(g_store.entries.size());
}

// The path is kept, so the store can be loaded again without another init.
void etoken_store_free(void)
{
    TV_MutexLock lock(&g_store.mutex);
    freeEntries(g_store.entries);
    g_store.inflight.clear();
    g_store.pendingRevocations.clear();
    g_store.mtime = 0;
}
