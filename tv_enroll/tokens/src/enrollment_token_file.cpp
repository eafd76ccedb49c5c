// The enrollment token store's file read into tokens and written from them: each token checked
// as it is read, the file replaced whole when written.
#include "enrollment_token_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <tv_enrollment/json_op.h>
#include <tv_enrollment/wipe_free.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Accepts only a string of exactly textLength characters that decodes to exactly size bytes. The
// type is tested first because valuestring is null for other kinds of item, and strlen would crash
// on it.
bool decodeInto(const cJSON* item, size_t textLength, unsigned char* out, size_t size)
{
    if (!cJSON_IsString(item) || strlen(item->valuestring) != textLength)
    {
        return false;
    }
    return base64url_decode_exact(item->valuestring, out, size);
}

// Accepts a number from 0 to maximum and drops its fraction, so 3.9 is read as 3. NaN needs its
// own test because each comparison with it is false and it would slip through both bounds. The
// value is left untouched on refusal.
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

// As a double, the constant rounds up to 2^63. Casting that value to int64_t would be undefined
// behaviour, so it is caught first and becomes INT64_MAX.
int64_t toInt64(double value)
{
    // 2^63 itself is accepted by the format but is one past the range.
    return value >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(value);
}

// A member that is missing and one that is null mean the same in the store file; entryToFile
// writes null for whatever a token lacks.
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
    // Allocated before the checks so that the secret and the pin can be decoded straight into it.
    // A later check that fails therefore has to go through etoken_entry_free, which wipes a secret
    // that was already decoded.
    auto* entry = ENROLLD_CHECKED(static_cast<etoken_entry_t*>(calloc(1, sizeof(etoken_entry_t))));
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(element, "id");
    const cJSON* secret = cJSON_GetObjectItemCaseSensitive(element, "secret");
    const cJSON* adr = cJSON_GetObjectItemCaseSensitive(element, "adr");
    const cJSON* pin = cJSON_GetObjectItemCaseSensitive(element, "pin");
    const cJSON* ca = cJSON_GetObjectItemCaseSensitive(element, "ca");
    const cJSON* description = cJSON_GetObjectItemCaseSensitive(element, "description");
    // Used only to prove that the id decodes; the entry keeps the id as text.
    unsigned char idBytes[ETOKEN_ID_SIZE];
    double created = 0, expires = 0, maxUses = 0, uses = 0;
    // The checks run in order and the first that fails gives the reason. A token needs exactly one
    // anchor: with both pin and ca, or with neither, the two nullOrAbsent results are equal and
    // the token is refused. Nothing is duplicated onto the heap until the final branch, when all
    // checks have passed.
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
        // Copies the characters without a terminator; the zero byte after them comes from calloc
        // and the extra byte in the id array.
        memcpy(entry->id, id->valuestring, ETOKEN_ID_TEXT_SIZE);
        entry->has_secret = nullOrAbsent(secret) ? 0 : 1;
        entry->address = ENROLLD_CHECKED(strdup(adr->valuestring));
        entry->has_pin = nullOrAbsent(pin) ? 0 : 1;
        entry->ca = nullOrAbsent(ca) ? nullptr : ENROLLD_CHECKED(strdup(ca->valuestring));
        entry->created = toInt64(created);
        entry->expires = toInt64(expires);
        entry->max_uses = static_cast<uint32_t>(maxUses);
        entry->uses = static_cast<uint32_t>(uses);
        entry->revoked = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(element, "revoked")) ? 1 : 0;
        entry->description =
            nullOrAbsent(description) ? nullptr : ENROLLD_CHECKED(strdup(description->valuestring));
        return entry;
    }
    etoken_entry_free(entry);
    return nullptr;
}

// Overwrites the decoded string inside the cJSON tree, since cJSON_Delete frees the memory without
// clearing it. OPENSSL_cleanse is used because a plain memset just before a free may be optimised
// away. A null or missing secret is skipped.
void wipeSecret(const cJSON* element)
{
    const cJSON* secret = cJSON_GetObjectItemCaseSensitive(element, "secret");
    if (cJSON_IsString(secret))
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
}

// Has to run before the document is deleted. It copes with a document whose "tokens" is missing or
// not an array, so etoken_file_read can call it even after refusing the file.
void wipeSecrets(const cJSON* document)
{
    const cJSON* tokens = cJSON_GetObjectItemCaseSensitive(document, "tokens");
    for (const cJSON* element = cJSON_IsArray(tokens) ? tokens->child : nullptr; element; element = element->next)
    {
        wipeSecret(element);
    }
}

// The store file parsed; null, warned, when it cannot be (*missing when there is none yet).
cJSON* parseFile(const char* path, bool* missing, time_t* mtime)
{
    struct stat st;
    // The stat comes before the read, so the time reported is never newer than the content: if the
    // file is replaced in between, the new content is paired with the older time. Only ENOENT
    // counts as "no store yet"; other errors, such as a denied permission, are failures.
    if (stat(path, &st) != 0)
    {
        if (errno == ENOENT)
        {
            mdebug1("The enrollment token store '%s' does not exist yet: no tokens loaded.", path);
            *missing = true;
            return nullptr;
        }
        mwarn("Could not read the enrollment token store '%s': %s. The tokens already loaded are kept.", path,
              strerror(errno));
        return nullptr;
    }
    // The size is tested before parsing, so an oversized file is never read into memory. A file of
    // exactly 7340032 bytes still passes.
    if (st.st_size > ETOKEN_STORE_MAX_BYTES)
    {
        mwarn("The enrollment token store '%s' is %lld bytes, above the %d supported: it is not loaded. The tokens "
              "already loaded are kept.",
              path, static_cast<long long>(st.st_size), ETOKEN_STORE_MAX_BYTES);
        return nullptr;
    }
    cJSON* document = json_fread(path);
    if (!document)
    {
        mwarn("The enrollment token store '%s' is not valid JSON. The tokens already loaded are kept.", path);
        return nullptr;
    }
    *mtime = st.st_mtime;
    return document;
}

// The valid elements of "tokens", an invalid one dropped with a warning; -1 when more are left
// than the store holds.
int readTokens(const char* path, const cJSON* tokens, std::vector<etoken_entry_t*>* read)
{
    // Counts the elements in file order, valid or not, so the number in a warning is the
    // zero-based index in the "tokens" array.
    int position = 0;
    int dropped = 0;
    for (const cJSON* element = tokens->child; element; element = element->next, ++position)
    {
        const char* reason = nullptr;
        etoken_entry_t* entry = readEntry(element, &reason);
        if (entry)
        {
            read->push_back(entry);
            continue;
        }
        // Only the first ten invalid tokens get a warning of their own, but the counter goes on:
        // with 12 invalid tokens there are 10 detailed warnings and a summary that says 12.
        if (dropped++ < 10)
        {
            mwarn("The enrollment token store '%s' is malformed: token %d is invalid (%s). That token is dropped "
                  "and the rest of the store is loaded; the next write removes it from the file.",
                  path, position, reason);
        }
    }
    // Only valid tokens count towards the limit: 5003 elements with 3 invalid ones leave 5000,
    // which is accepted, while 5001 valid ones are refused. Refusal frees everything in the
    // vector, so the caller must pass it in empty.
    if (read->size() > ETOKEN_STORE_MAX)
    {
        mwarn("The enrollment token store '%s' holds %d tokens, above the %d supported: it is not loaded. Purge "
              "it on the master (kelto-manager-enrolld --purge-enrollment-tokens) and let it synchronise. The "
              "tokens already loaded are kept.",
              path, static_cast<int>(read->size()), ETOKEN_STORE_MAX);
        etoken_entries_free(*read);
        return -1;
    }
    if (dropped > 0)
    {
        mwarn("Loaded %d enrollment token(s) from '%s'; %d could not be read and were dropped.",
              static_cast<int>(read->size()), path, dropped);
    }
    else
    {
        mdebug1("Loaded %d enrollment token(s) from '%s'.", static_cast<int>(read->size()), path);
    }
    return 0;
}

// The bytes in base64url as the member `name`, null when there are none; false when they
// could not be encoded.
bool addEncoded(cJSON* object, const char* name, const unsigned char* bytes, size_t size, const char* id)
{
    if (!bytes)
    {
        cJSON_AddNullToObject(object, name);
        return true;
    }
    // The encoded text may be a secret. cJSON_AddStringToObject makes its own copy, so this one is
    // wiped and freed at once, and the copy in the tree is left for wipeSecrets to clear.
    char* text = base64url_encode(bytes, size);
    if (!text)
    {
        merror("Could not encode the %s of the enrollment token '%s'.", name, id);
        return false;
    }
    cJSON_AddStringToObject(object, name, text);
    wipeFree(text);
    return true;
}

// Builds the JSON object for one token, using the member names that readEntry looks up. The caller
// owns the result; null means that the secret or the pin could not be encoded, which addEncoded
// has already logged.
cJSON* entryToFile(const etoken_entry_t* entry)
{
    cJSON* object = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(object, "id", entry->id);
    if (!addEncoded(object, "secret", entry->has_secret ? entry->secret : nullptr, ETOKEN_SECRET_SIZE, entry->id))
    {
        cJSON_Delete(object);
        return nullptr;
    }
    cJSON_AddStringToObject(object, "adr", entry->address);
    if (!addEncoded(object, "pin", entry->has_pin ? entry->pin : nullptr, ETOKEN_PIN_SIZE, entry->id))
    {
        // At this point the object already holds the encoded secret, so it is wiped before the
        // delete. The failure above needs no wipe because no secret had been added yet.
        wipeSecret(object);
        cJSON_Delete(object);
        return nullptr;
    }
    if (entry->ca)
    {
        cJSON_AddStringToObject(object, "ca", entry->ca);
    }
    else
    {
        cJSON_AddNullToObject(object, "ca");
    }
    // JSON numbers pass through double here. An entry that expires at INT64_MAX is written as
    // 2^63, which is why the reader accepts that value, and toInt64 turns it back into INT64_MAX.
    cJSON_AddNumberToObject(object, "created", static_cast<double>(entry->created));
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

// The store as the file holds it; null when a token could not be encoded or the text made.
char* storeText(const std::vector<etoken_entry_t*>& entries)
{
    cJSON* root = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddNumberToObject(root, "version", 1);
    cJSON* tokens = cJSON_AddArrayToObject(root, "tokens");
    for (const etoken_entry_t* entry : entries)
    {
        // One token that cannot be encoded gives up the whole text, so a write never silently
        // loses a token. The objects added so far carry secrets and are wiped first.
        cJSON* object = entryToFile(entry);
        if (!object)
        {
            wipeSecrets(root);
            cJSON_Delete(root);
            return nullptr;
        }
        cJSON_AddItemToArray(tokens, object);
    }
    // The tree is wiped whether or not printing worked. The text itself still contains the
    // secrets, so the caller has to release it with wipeFree.
    char* text = cJSON_PrintUnformatted(root);
    wipeSecrets(root);
    cJSON_Delete(root);
    if (!text)
    {
        merror("Could not serialise the enrollment token store.");
    }
    return text;
}

// The file replaced by the text through a synced temporary file beside it.
int replaceFile(const char* path, const char* text, size_t length)
{
    // Readers of the path see either the old file or the complete new one, because the text goes
    // to a temporary file that is moved over the path only once each step before has succeeded.
    temp_file_t temp {};
    int created = TempFile(&temp, path, 0);
    if (created != 0)
    {
        merror("Could not open a temporary file for '%s': %s", path, strerror(errno));
        return -1;
    }
    int rc = 0;
    // fflush moves the stdio buffer to the kernel and fsync moves it to disk, in that order.
    // Without them, a crash after the move could leave an empty or partial store under the real
    // name.
    if (fwrite(text, 1, length, temp.fp) != length || fputc('\n', temp.fp) == EOF || fflush(temp.fp) != 0 ||
        fsync(fileno(temp.fp)) != 0)
    {
        merror("(1110): Could not write file '%s' due to [(%d)-(%s)].", temp.name, errno, strerror(errno));
        rc = -1;
    }
    // The mode is set while the file still has its temporary name, so the store never appears
    // under its real name with other permissions.
    if (rc == 0 && fchmod(fileno(temp.fp), 0660) != 0)
    {
        merror("Could not set the mode of '%s': %s", temp.name, strerror(errno));
        rc = -1;
    }
    // The stream is closed on failure too, so that the descriptor is released. The error is
    // reported only if nothing failed earlier, which keeps the first cause as the last one logged.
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
        // After a failure the temporary file, which may hold secrets, is removed; the store at the
        // path has not been replaced.
        unlink(temp.name);
    }
    free(temp.name);
    return rc;
}
} // namespace

// Wipes the raw secret before its memory is returned, then frees the strings the entry owns. Null
// is accepted, and so are entries that readEntry left half filled, since calloc made their
// pointers null.
void etoken_entry_free(etoken_entry_t* entry)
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

// Frees the entries and also empties the vector, so no dangling pointers remain and a second call
// does nothing.
void etoken_entries_free(std::vector<etoken_entry_t*>& entries)
{
    for (etoken_entry_t* entry : entries)
    {
        etoken_entry_free(entry);
    }
    entries.clear();
}

int etoken_file_read(const char* path, std::vector<etoken_entry_t*>* read, time_t* mtime)
{
    bool missing = false;
    cJSON* document = parseFile(path, &missing, mtime);
    if (!document)
    {
        return missing ? 1 : -1;
    }
    // Stays -1 unless readTokens succeeds, so an unsupported version and a missing array both end
    // as "could not be read". The document is wiped and deleted on each of these paths.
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
        rc = readTokens(path, tokens, read);
    }
    wipeSecrets(document);
    cJSON_Delete(document);
    return rc;
}

int etoken_file_write(const char* path, const std::vector<etoken_entry_t*>& entries, time_t* mtime)
{
    char* text = storeText(entries);
    if (!text)
    {
        return -1;
    }
    // The size is tested on the finished text, before a temporary file is created. The -2 is kept
    // apart from -1 because purging tokens helps here, whereas it would not after an I/O error.
    const size_t length = strlen(text);
    if (length > ETOKEN_STORE_MAX_BYTES)
    {
        merror("The enrollment token store would take %zu bytes, over the %d byte limit. Purge the tokens that are no "
               "longer usable (--purge-enrollment-tokens).",
               length, ETOKEN_STORE_MAX_BYTES);
        wipeFree(text);
        return -2;
    }
    const int rc = replaceFile(path, text, length);
    if (rc == 0)
    {
        // The time is read back after the move, so it belongs to the file now at the path. If that
        // stat fails the time is reported as 0, but the write still counts as done.
        struct stat st;
        *mtime = stat(path, &st) == 0 ? st.st_mtime : 0;
    }
    wipeFree(text);
    return rc;
}
