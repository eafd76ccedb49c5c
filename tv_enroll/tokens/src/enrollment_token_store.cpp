// The enrollment tokens of this manager, for auth.sock's token functions and for the agents'
// listener, which reads the store file to admit an enrolling agent. Secrets leave memory wiped.
#include <tv_enroll/tokens/enrollment_token_store.h>

#include <algorithm>
#include <cerrno>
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
#include <shared/mutex_op.h>
#include <tv_enrollment/json_op.h>
#include <tv_enrollment/wipe_free.h>

#include <tv_enroll/basics/checked.h>
#include "enrollment_token_file.h"

namespace
{
// Keeps the manager's enrollment tokens in memory and writes the whole set to a file whenever a
// change has to last. One global store holds the entries, and the public functions work on it
// under its mutex; helpers ending in "Locked" and the two in-flight helpers expect the caller to
// hold that mutex already. An enrollment first calls etoken_store_consume(), which books a use,
// then either etoken_store_commit() to keep it or etoken_store_release() to give it back.
// etoken_store_init() has to set the path before a load or save can succeed. A revocation that
// could not be written is remembered and retried at later saves and reloads.
struct Store
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Own copy of the store file's path; null means not initialised, which loadLocked() and
    // saveLocked() refuse.
    char* path = nullptr;
    // Modification time of the file as last read or written here, compared with stat() to notice
    // that someone else replaced it.
    time_t mtime = 0;
    // Owned entries: whoever takes one out of the vector also has to free it.
    std::vector<etoken_entry_t*> entries;
    // One record per token with enrollments that were consumed but neither committed nor released;
    // a record is removed when its count would reach zero.
    std::vector<etoken_inflight_t> inflight;
    // Ids revoked in memory whose write failed, kept so that a reload of the file does not bring
    // those tokens back to life.
    std::vector<std::string> pendingRevocations;
};

Store g_store;

const char* kNoInit = "The enrollment token store was used before etoken_store_init().";

char* dupOrNull(const char* text)
{
    return text ? ENROLLD_CHECKED(strdup(text)) : nullptr;
}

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
                // Order does not matter here, so the last record fills the gap and the vector
                // shrinks without shifting the rest.
                g_store.inflight[i] = g_store.inflight.back();
                g_store.inflight.pop_back();
            }
            return;
        }
    }
}

int loadLocked()
{
    if (!g_store.path)
    {
        merror("%s", kNoInit);
        return -1;
    }
    // The file is read into a separate vector, so a failed read returns with the current entries
    // still in place.
    std::vector<etoken_entry_t*> read;
    time_t mtime = 0;
    const int rc = etoken_file_read(g_store.path, &read, &mtime);
    if (rc < 0)
    {
        return -1;
    }
    etoken_entries_free(g_store.entries);
    g_store.entries.swap(read);
    g_store.mtime = mtime;
    if (rc == 0)
    {
        // Revocations not yet written hold over the replicated file.
        std::vector<std::string> still;
        for (const auto& id : g_store.pendingRevocations)
        {
            // An id the new file no longer holds has nothing left to revoke and drops out of the
            // pending list.
            if (etoken_entry_t* entry = findLocked(id.c_str()))
            {
                entry->revoked = 1;
                still.push_back(id);
            }
        }
        g_store.pendingRevocations.swap(still);
    }
    return 0;
}

// 0 written, -1 failed, -2 over the size limit (file untouched).
int saveLocked()
{
    if (!g_store.path)
    {
        merror("%s", kNoInit);
        return -1;
    }
    time_t mtime = 0;
    const int rc = etoken_file_write(g_store.path, g_store.entries, &mtime);
    if (rc == 0)
    {
        // Recording the time of our own write keeps etoken_store_reload_if_changed() from taking
        // it for a foreign change.
        g_store.mtime = mtime;
    }
    return rc;
}

// A token is dead from the very second it expires: with expires 1000, now 999 is alive and now
// 1000 is dead. A max_uses of 0 means unlimited, while max_uses 3 is dead once uses reaches 3.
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
        // A single-use token counts as dead as soon as it is consumed (uses 1 of 1), yet
        // etoken_store_release() may still give that use back, so a token with an enrollment in
        // flight is kept. With `all` set this protection does not apply.
        if (all || (isDead(entry, now) && inflightCount(entry->id) == 0))
        {
            if (ids)
            {
                // cJSON copies the string, so the id has to be added before the entry is freed
                // below.
                cJSON_AddItemToArray(ids, cJSON_CreateString(entry->id));
            }
            etoken_entry_free(entry);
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


// A mint the store can take: an endpoint, a lifetime that ends inside the range, one anchor.
bool mintFits(const etoken_mint_t* mint, time_t now)
{
    // The last test is true when pin and CA are both present or both absent, and so rejects both
    // cases: has_pin 1 with a null ca gives true == false and passes.
    if (!mint || !mint->address || mint->ttl <= 0 || (mint->has_pin != 0) == (mint->ca != nullptr))
    {
        merror("Cannot mint an enrollment token: the request carries no endpoint, no lifetime or not exactly one "
               "anchor.");
        return false;
    }
    // The subtraction checks for overflow without causing one, as ttl is already known to be
    // positive. newEntryLocked() relies on this when it adds now and ttl.
    if (now < 0 || mint->ttl > ETOKEN_MAX_TTL || now > INT64_MAX - mint->ttl)
    {
        merror("Cannot mint an enrollment token: a lifetime of %ld second(s) would expire outside the range the "
               "store can represent.",
               static_cast<long>(mint->ttl));
        return false;
    }
    return true;
}

// A full store drops the tokens that can no longer authorise an enrollment: 0 room made,
// -1 the purge not written, -2 still full.
int makeRoomLocked(time_t now)
{
    if (g_store.entries.size() < ETOKEN_STORE_MAX)
    {
        return 0;
    }
    // Passing 0 for `all` spares live tokens and those in flight, which is why the store can still
    // be full afterwards.
    int removed = purgeLocked(0, now, nullptr);
    if (removed > 0)
    {
        minfo("Purged %d enrollment token(s) that could no longer authorise an enrollment to make room in the "
              "store.",
              removed);
        // The purge is written at once, apart from the mint that follows, so it lasts even if that
        // mint fails.
        if (saveLocked() != 0)
        {
            return -1;
        }
    }
    return g_store.entries.size() >= ETOKEN_STORE_MAX ? -2 : 0;
}

// A fresh identifier no token of the store has, its bytes in `idBytes`; null when none was drawn.
char* drawIdLocked(unsigned char idBytes[ETOKEN_ID_SIZE])
{
    // A collision with a stored id leads to a new draw, eight at most. The bytes of the last draw
    // stay in `idBytes` and match the returned text, which the caller frees.
    for (int draw = 0; draw < 8; ++draw)
    {
        if (RAND_bytes(idBytes, ETOKEN_ID_SIZE) != 1)
        {
            merror("Unable to mint an enrollment token: the CSPRNG (RAND_bytes) failed.");
            return nullptr;
        }
        char* id = base64url_encode(idBytes, ETOKEN_ID_SIZE);
        if (!id)
        {
            merror("Unable to mint an enrollment token: the identifier could not be encoded.");
            return nullptr;
        }
        if (!findLocked(id))
        {
            return id;
        }
        free(id);
    }
    merror("Unable to mint an enrollment token: no free identifier was drawn.");
    return nullptr;
}

// The new token's entry, with its identifier and, unless the mint asks for none, its secret.
etoken_entry_t* newEntryLocked(const etoken_mint_t* mint, time_t now, unsigned char idBytes[ETOKEN_ID_SIZE])
{
    char* id = drawIdLocked(idBytes);
    if (!id)
    {
        return nullptr;
    }
    // Zeroed memory gives uses, revoked and has_secret their starting values and lets a half-built
    // entry go to etoken_entry_free().
    auto* entry = ENROLLD_CHECKED(static_cast<etoken_entry_t*>(calloc(1, sizeof(etoken_entry_t))));
    memcpy(entry->id, id, ETOKEN_ID_TEXT_SIZE);
    free(id);
    if (!mint->no_credential)
    {
        if (RAND_bytes(entry->secret, ETOKEN_SECRET_SIZE) != 1)
        {
            merror("Unable to mint an enrollment token: the CSPRNG (RAND_bytes) failed.");
            etoken_entry_free(entry);
            return nullptr;
        }
        // Set after the random bytes have arrived, so that the flag does not vouch for an empty
        // secret.
        entry->has_secret = 1;
    }
    entry->address = dupOrNull(mint->address);
    entry->has_pin = mint->has_pin;
    memcpy(entry->pin, mint->pin, sizeof(entry->pin));
    entry->ca = dupOrNull(mint->ca);
    entry->description = dupOrNull(mint->description);
    entry->created = now;
    // Cannot overflow, provided mintFits() has accepted this mint with the same `now`.
    entry->expires = now + mint->ttl;
    entry->max_uses = mint->max_uses;
    return entry;
}

// The token as an agent is given it; its key is the identifier's bytes and the secret.
char* tokenText(const etoken_entry_t* entry, const unsigned char idBytes[ETOKEN_ID_SIZE])
{
    enrollment_token_t token {};
    token.version = ETOKEN_VERSION;
    // The address and the CA are borrowed from the entry, so the token must not free them; the key
    // is the part that needs wiping here.
    token.address = entry->address;
    token.has_pin = entry->has_pin;
    memcpy(token.pin, entry->pin, sizeof(token.pin));
    token.ca = entry->ca;
    if (entry->has_secret)
    {
        token.has_key = 1;
        memcpy(token.key, idBytes, ETOKEN_ID_SIZE);
        memcpy(token.key + ETOKEN_ID_SIZE, entry->secret, ETOKEN_SECRET_SIZE);
    }
    char* text = etoken_encode(&token);
    // Wiped before the result is looked at, so the failure path leaves no key on the stack either.
    OPENSSL_cleanse(token.key, sizeof(token.key));
    if (!text)
    {
        merror("Could not encode an enrollment token for the endpoint '%s'.", entry->address);
    }
    return text;
}

// Builds the reply to a mint. cJSON copies the strings, so the caller can wipe `text` right
// afterwards; the caller owns the returned object.
cJSON* mintAnswer(const etoken_entry_t* entry, const char* text)
{
    cJSON* out = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(out, "token", text);
    cJSON_AddStringToObject(out, "id", entry->id);
    cJSON_AddStringToObject(out, "adr", entry->address);
    cJSON_AddNumberToObject(out, "expires", static_cast<double>(entry->expires));
    if (entry->has_pin)
    {
        cJSON_AddStringToObject(out, "pin_hex", base::utils::hexOf(std::span(entry->pin, ETOKEN_PIN_SIZE)).c_str());
    }
    return out;
}

} // namespace

// Takes a copy of the path and resets the time, so the next reload check sees a difference and
// reads the file. Entries already loaded are left alone, and a null path makes the store
// uninitialised again.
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

// Returns 1 when the file was read again, 0 when nothing was loaded and -1 on failure.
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
    // A file that cannot be examined does not empty the store. With no entries in memory the time
    // is reset, so the file is read once it appears.
    if (stat(g_store.path, &st) != 0)
    {
        if (g_store.entries.empty())
        {
            g_store.mtime = 0;
        }
    }
    else if (st.st_mtime != g_store.mtime)
    {
        // The test above is for any difference, not for a newer time, so a file replaced by one
        // with an older timestamp is loaded too.
        rc = loadLocked() == 0 ? 1 : -1;
    }
    // Runs after a possible reload, in which loadLocked() has marked the pending ids again, so the
    // write carries both the new file's contents and those revocations.
    if (!g_store.pendingRevocations.empty() && saveLocked() == 0)
    {
        mdebug1("Persisted %d enrollment token revocation(s) that a previous write could not.",
                static_cast<int>(g_store.pendingRevocations.size()));
        g_store.pendingRevocations.clear();
    }
    return rc;
}

// Returns 0 with an answer the caller owns, -1 on a bad request or failure, -2 when the store
// stays full and -3 when the file would pass its size limit. `answer` is set to null before the
// checks, so a failed mint leaves no stale pointer.
int etoken_store_create(const etoken_mint_t* mint, time_t now, cJSON** answer)
{
    if (!answer)
    {
        return -1;
    }
    *answer = nullptr;
    if (!mintFits(mint, now))
    {
        return -1;
    }
    TV_MutexLock lock(&g_store.mutex);
    if (const int room = makeRoomLocked(now); room != 0)
    {
        return room;
    }
    unsigned char idBytes[ETOKEN_ID_SIZE];
    etoken_entry_t* entry = newEntryLocked(mint, now, idBytes);
    if (!entry)
    {
        return -1;
    }
    // The text is encoded before the entry joins the store, so an encoding failure has nothing to
    // undo there.
    char* text = tokenText(entry, idBytes);
    if (!text)
    {
        etoken_entry_free(entry);
        return -1;
    }
    g_store.entries.push_back(entry);
    int saved = saveLocked();
    if (saved != 0)
    {
        // The mutex is still held, so the last element is the entry just added, and removing it
        // restores the state before the mint.
        g_store.entries.pop_back();
        etoken_entry_free(entry);
        wipeFree(text);
        // The size limit is renumbered from -2 to -3, because -2 from this function already means
        // a full store.
        return saved == -2 ? -3 : -1;
    }
    if (g_store.entries.size() >= ETOKEN_STORE_WARN)
    {
        mwarn("The enrollment token store holds %d of the %d tokens it accepts. Purge the ones that are no longer "
              "usable (--purge-enrollment-tokens).",
              static_cast<int>(g_store.entries.size()), ETOKEN_STORE_MAX);
    }
    *answer = mintAnswer(entry, text);
    wipeFree(text);
    minfo("Enrollment token '%s' minted for '%s' (expires %ld, max_uses %u, credential %s)%s%s", entry->id,
          entry->address, static_cast<long>(entry->expires), entry->max_uses, entry->has_secret ? "yes" : "no",
          entry->description ? ", description " : "", entry->description ? entry->description : "");
    return 0;
}

// The caller owns the returned array. It tells whether a token has a secret but leaves the secret
// itself out.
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

// Returns 0 when the revocation is on disk, -1 for an unknown id and -2 when it holds in memory
// but could not be written.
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
    // A token that is revoked but still pending goes on to another write attempt instead of being
    // reported as done.
    if (entry->revoked && !pending)
    {
        mdebug1("The enrollment token '%s' was already revoked.", id);
        return 0;
    }
    entry->revoked = 1;
    if (saveLocked() != 0)
    {
        if (!pending)
        {
            g_store.pendingRevocations.emplace_back(id);
        }
        return -2;
    }
    // A save writes the whole store, so its success covers earlier pending revocations as well as
    // this one.
    g_store.pendingRevocations.clear();
    minfo("Enrollment token '%s' revoked.", id);
    return 0;
}

int etoken_store_purge(int all, time_t now, cJSON** ids)
{
    if (ids)
    {
        *ids = nullptr;
    }
    cJSON* removedIds = ENROLLD_CHECKED(cJSON_CreateArray());
    // Locked by hand rather than with TV_MutexLock, because the failure path calls
    // etoken_store_load(), which takes the same mutex and would deadlock if it were still held.
    enrolld_lock(&g_store.mutex);
    int removed = purgeLocked(all, now, removedIds);
    if (removed == 0)
    {
        enrolld_unlock(&g_store.mutex);
    }
    else if (saveLocked() != 0)
    {
        enrolld_unlock(&g_store.mutex);
        merror("Could not persist the enrollment token purge; reloading the store from disk.");
        // purgeLocked() has already freed the entries, so reading the file is the way to get them
        // back after a failed write.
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

// Returns 0 when the enrollment may proceed, 1 for an unknown or revoked token, 2 for an expired
// one and 3 when no uses are left. The checks run in that order, so a token both revoked and
// expired gives 1.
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
    // The use is booked before the enrollment finishes, so two agents at once cannot share the
    // last use of a token.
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
    // Comes before the lookup so that the in-flight record goes away even if the token was purged
    // in the meantime.
    inflightDrop(id);
    etoken_entry_t* entry = findLocked(id);
    // The count may have been replaced by a reload since the use was booked, and this test keeps
    // it from dropping below zero.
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

// Ends an enrollment that succeeded. Nothing is saved here, as etoken_store_consume() already
// counted the use and tried to write it. When the token is gone the result is -1 and both outputs
// keep their old values.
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

// The path stays set; etoken_store_init() is the function that replaces it.
void etoken_store_free(void)
{
    TV_MutexLock lock(&g_store.mutex);
    etoken_entries_free(g_store.entries);
    g_store.inflight.clear();
    g_store.pendingRevocations.clear();
    g_store.mtime = 0;
}
