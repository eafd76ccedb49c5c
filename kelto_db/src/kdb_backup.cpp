// Compressed snapshots of the global database under backup/db: create, list,
// prune and restore.
#include <kelto_db/kdb_global.h>

#include <atomic>
#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <replacing_file/replace_file.h>
#include <shared/compress_op.h>
#include <shared/debug_op.h>
#include <shared/time_op.h>

namespace
{
// Writes compressed copies of the open global database into KDB_BACKUP_DIR, lists and prunes them,
// and puts one back in place of the live file. A text command enters at kdb_parse_global_backup,
// which splits off the action word and hands a restore on to the JSON options parser. Creation
// ends by pruning, and a restore may first run a creation, so both come under the limit in
// g_max_files. The directory itself is the catalogue: files are recognised by kPrefix and aged by
// modification time. The commands answer in output with a text beginning with ok or err, and
// return zero on success.
constexpr const char* kPrefix = "global.db-backup";
// Atomic, so the limit can be set while another thread prunes; a pruning run loads it once and
// keeps that value to its end.
std::atomic<int> g_max_files {3};

bool isBackup(const char* name)
{
    // Compares the beginning of the name and nothing else, so a file counts as a backup whatever
    // follows the prefix, with or without a .gz ending.
    return strncmp(name, kPrefix, strlen(kPrefix)) == 0;
}

// Newest (by modification time) or oldest (by age) backup; ties go to the later entry.
int64_t findBackup(char** name, bool newest)
{
    DIR* dir = opendir(KDB_BACKUP_DIR);
    if (!dir)
    {
        mdebug1("Unable to open backup directory '%s'", KDB_BACKUP_DIR);
        return -1;
    }
    // One reading of the clock serves the whole scan, so all ages are measured from the same
    // moment.
    const int64_t now = kdb_now();
    int64_t best = -1;
    int64_t best_mtime = -1;
    std::string chosen;
    while (struct dirent* entry = readdir(dir))
    {
        if (!isBackup(entry->d_name))
        {
            continue;
        }
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", KDB_BACKUP_DIR, entry->d_name);
        struct stat st;
        if (stat(path, &st) < 0)
        {
            // An entry that cannot be examined, for instance one deleted since readdir returned
            // it, is passed over and the scan goes on.
            continue;
        }
        const int64_t mtime = static_cast<int64_t>(st.st_mtime);
        // Both searches look for the largest key. With now at 1000, files stamped 900 and 700 have
        // ages 100 and 300, so the oldest search picks 700 and the newest picks 900. A file
        // stamped 1200 has age -200 and is never chosen as the oldest.
        const int64_t key = newest ? mtime : now - mtime;
        if (key >= 0 && key >= best)
        {
            best = key;
            best_mtime = mtime;
            chosen = entry->d_name;
        }
    }
    closedir(dir);
    if (chosen.empty())
    {
        return -1;
    }
    // A caller that wants just the time passes null; otherwise it receives its own strdup copy and
    // must free it. When nothing is found, *name is left untouched, so callers set it to null
    // beforehand.
    if (name)
    {
        *name = strdup(chosen.c_str());
        if (!*name)
        {
            merror_exit(MEM_ERROR, errno, strerror(errno));
        }
    }
    // The result is a modification time in both modes, even though the oldest file is selected by
    // its age.
    return best_mtime;
}

bool validSnapshotName(const char* name)
{
    static const char* const allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:";
    const size_t length = strlen(name);
    // The prefix has 16 characters and ".gz" has 3, so a length above 19 demands something between
    // them: "global.db-backup.gz" is refused. The allowed set has no slash, which keeps the name
    // inside the backup directory, and the colon is there for the time in the stamp. The last test
    // holds directory, slash and name together to 255 characters.
    return length > 19 && isBackup(name) && strcmp(name + length - 3, ".gz") == 0 && !strstr(name, "..")
           && strspn(name, allowed) == length && strlen(KDB_BACKUP_DIR) + 1 + length <= 255;
}

// A replacement not committed is dropped on every early return.
struct Replacement
{
    // Zeroed from the start, because the destructor also runs when a restore returns before
    // w_replace_open was reached. Copying is deleted so that two objects cannot abort the same
    // replacement.
    w_replace_t replace {};
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { w_replace_abort(&replace); }
};

// The decompressed snapshot must be a usable global database before it replaces the live one.
bool snapshotIsSound(const char* path)
{
    sqlite3* db = nullptr;
    bool sound = false;
    // Opened read-only, so checking the snapshot cannot alter the file that is about to become the
    // live database.
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1)
        {
            // The first statement is released before its variable is used again; otherwise its
            // handle would be lost and the connection could not be fully closed.
            sqlite3_finalize(stmt);
            stmt = nullptr;
            // quick_check returns a single row "ok" for an intact database and rows describing the
            // problems otherwise, so the first row decides.
            sound = sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &stmt, nullptr) == SQLITE_OK
                    && sqlite3_step(stmt) == SQLITE_ROW
                    && strcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok") == 0;
        }
        sqlite3_finalize(stmt);
    }
    // SQLite usually hands back a handle even when the open failed, so the close stands outside
    // the success branch; on null it does nothing.
    sqlite3_close_v2(db);
    return sound;
}
} // namespace

void kdb_set_backup_max_files(int max_files)
{
    // Deletes nothing by itself: the new limit is applied by the next pruning, which follows each
    // successful creation.
    g_max_files.store(max_files);
}

// Makes a plain copy with VACUUM INTO, compresses it beside itself and deletes the plain one. The
// optional tag goes between the stamp and ".gz", as in "-pre_restore". On success output holds a
// JSON array with the one path, and on failure an err text.
int kdb_global_create_backup(kdb_t* kdb, char* output, const char* tag)
{
    char* timestamp = w_get_timestamp(static_cast<time_t>(kdb_now()));
    // Slashes would be read as directories and spaces are refused by validSnapshotName: a stamp
    // "2024/05/01 10:20:30" would become "2024-05-01-10:20:30".
    for (char* c = timestamp; c && *c; ++c)
    {
        if (*c == ' ' || *c == '/')
        {
            *c = '-';
        }
    }
    // Three bytes smaller than the compressed buffer, so ".gz" fits after the longest path: 4092
    // characters plus 3 plus the terminator make 4096.
    char path[4093];
    snprintf(path, sizeof(path), "%s/%s-%s%s", KDB_BACKUP_DIR, kPrefix, timestamp ? timestamp : "", tag ? tag : "");
    free(timestamp);
    char compressed[4096];
    snprintf(compressed, sizeof(compressed), "%s.gz", path);

    // SQLite refuses VACUUM inside an open transaction, and the commit also brings the pending
    // writes into the copy.
    if (kdb_commit_transaction(kdb) < 0)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err Cannot commit current transaction to create backup");
        return -1;
    }
    // VACUUM also fails while other statements on the connection are still running, so the cached
    // ones are finalized first.
    kdb_finalize_all_statements(kdb);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(kdb->db, "VACUUM INTO ?;", -1, &stmt, nullptr) != SQLITE_OK)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err DB(%s) sqlite3_prepare_v2(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        return -1;
    }
    if (sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT) != SQLITE_OK)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err DB(%s) sqlite3_bind_text(): %s", kdb->id, sqlite3_errmsg(kdb->db));
        sqlite3_finalize(stmt);
        return -1;
    }
    if (kdb_exec_stmt_silent(stmt) < 0)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err SQLite: %s", sqlite3_errmsg(kdb->db));
        sqlite3_finalize(stmt);
        // A failed VACUUM INTO can leave a partial file, which would carry the backup prefix and
        // be listed as a backup.
        unlink(path);
        return -1;
    }
    sqlite3_finalize(stmt);
    // The archive replaces its name whole, so a crash never leaves a truncated backup.
    const int result = w_compress_gzfile(path, compressed);
    // Deleted whether or not compression worked, and before pruning, because the plain copy also
    // matches kPrefix and would be counted as one more backup.
    unlink(path);
    if (result != 0)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err Failed during database backup compression");
        return result;
    }
    mdebug1("Created Global database backup \"%s\"", compressed);
    // Pruning comes after the new archive exists, so that archive counts towards the limit. Its
    // result is ignored: the backup has been made even if old ones could not be removed.
    kdb_global_remove_old_backups();
    cJSON* array = cJSON_CreateArray();
    cJSON_AddItemToArray(array, cJSON_CreateString(compressed));
    char* text = cJSON_PrintUnformatted(array);
    snprintf(output, KDB_ANSWER_SIZE, "ok %s", text);
    free(text);
    cJSON_Delete(array);
    return 0;
}

// Returns bare file names in directory order, not sorted by age; the caller owns the array. Null
// means the directory could not be opened, while a directory without backups gives an empty array.
cJSON* kdb_global_get_backups(void)
{
    DIR* dir = opendir(KDB_BACKUP_DIR);
    if (!dir)
    {
        mdebug1("Unable to open backup directory '%s'", KDB_BACKUP_DIR);
        return nullptr;
    }
    cJSON* array = cJSON_CreateArray();
    while (struct dirent* entry = readdir(dir))
    {
        if (isBackup(entry->d_name))
        {
            cJSON_AddItemToArray(array, cJSON_CreateString(entry->d_name));
        }
    }
    closedir(dir);
    return array;
}

int64_t kdb_global_get_most_recent_backup(char** name)
{
    return findBackup(name, true);
}

int64_t kdb_global_get_oldest_backup(char** name)
{
    return findBackup(name, false);
}

int kdb_global_remove_old_backups(void)
{
    cJSON* backups = kdb_global_get_backups();
    if (!backups)
    {
        return -1;
    }
    const int count = cJSON_GetArraySize(backups);
    cJSON_Delete(backups);
    const int max_files = g_max_files.load();
    // With 5 backups and a limit of 3 there are two rounds, each searching again for the oldest
    // that remains. When the count is at or below the limit the loop does not run.
    for (int round = 0; round < count - max_files; ++round)
    {
        char* oldest = nullptr;
        if (kdb_global_get_oldest_backup(&oldest) < 0 || !oldest)
        {
            continue;
        }
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", KDB_BACKUP_DIR, oldest);
        unlink(path);
        minfo("Deleted Global database backup: \"%s\"", path);
        free(oldest);
    }
    return 0;
}

// Unpacks the snapshot into a temporary beside the live database, checks it, closes the live
// connection and then renames. Everything that can fail on account of the snapshot comes before
// the close, so a bad archive leaves the open database in use.
int kdb_global_restore_backup(kdb_t** kdb, const char* snapshot, bool save_pre_restore, char* output)
{
    char* newest = nullptr;
    const char* name = snapshot;
    if (!name)
    {
        // Chosen before the pre-restore copy is made, since that copy would otherwise be the
        // newest backup and be restored onto itself.
        kdb_global_get_most_recent_backup(&newest);
        name = newest;
    }
    // Frees the name found by the search. When no snapshot was given, name points into that
    // memory, so it must not be used after finish.
    auto finish = [&](int result) {
        free(newest);
        return result;
    };
    if (name && !validSnapshotName(name))
    {
        mdebug1("Invalid snapshot name to restore: '%.64s'", name);
        snprintf(output, KDB_ANSWER_SIZE, "err Invalid snapshot name");
        return finish(-1);
    }
    if (save_pre_restore && kdb_global_create_backup(*kdb, output, "-pre_restore") != 0)
    {
        // The text logged here is the err answer that the failed creation left in output, and it
        // goes to the client unchanged.
        merror("Creating pre-restore Global DB snapshot failed. Backup restore stopped: %s", output);
        return finish(-1);
    }
    if (!name)
    {
        mdebug1("Unable to found a snapshot to restore");
        snprintf(output, KDB_ANSWER_SIZE, "err Unable to found a snapshot to restore");
        return finish(-1);
    }
    const std::string source = std::string(KDB_BACKUP_DIR) + "/" + name;
    const std::string live = std::string(KDB_DIR) + "/" + KDB_GLOB_NAME + ".db";
    // The live file is replaced only by a sound snapshot, in one rename; the
    // temporary takes its mode and owner.
    Replacement work;
    FILE* out = nullptr;
    struct stat st {};
    // The conditions run in order: a missing archive is noticed before a temporary is opened, and
    // the stream must exist before anything is unpacked into it.
    if (lstat(source.c_str(), &st) != 0 || w_replace_open(live.c_str(), 0640, &work.replace) != 0 || (out = w_replace_fp(&work.replace)) == nullptr
        || w_uncompress_gzfile_to(source.c_str(), out, live.c_str()) != 0)
    {
        mdebug1("Failed during backup decompression");
        snprintf(output, KDB_ANSWER_SIZE, "err Failed during backup decompression");
        return finish(-1);
    }
    const std::string temporary = w_replace_temporary(&work.replace);
    if (!snapshotIsSound(temporary.c_str()))
    {
        merror("Snapshot '%s' is not a usable global database.", name);
        snprintf(output, KDB_ANSWER_SIZE, "err Cannot replace the global database");
        return finish(-1);
    }
    // The replaced file's log must be empty: left over, it would be replayed into the snapshot.
    if (kdb_commit_transaction(*kdb) < 0
        || sqlite3_wal_checkpoint_v2((*kdb)->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK
        || kdb_close(*kdb, true) < 0)
    {
        merror("Cannot close the global database to restore '%s': %s", name, sqlite3_errmsg((*kdb)->db));
        snprintf(output, KDB_ANSWER_SIZE, "err Cannot replace the global database");
        return finish(-1);
    }
    // Comes after the connection is closed, so no open handle is left on the file that the rename
    // replaces.
    if (w_replace_commit(&work.replace) != 0)
    {
        merror("Renaming %s to %s: %s", temporary.c_str(), live.c_str(), strerror(errno));
        snprintf(output, KDB_ANSWER_SIZE, "err Cannot replace the global database");
        return finish(-1);
    }
    kdb_global_group_hash_cache(2, nullptr);
    snprintf(output, KDB_ANSWER_SIZE, "ok");
    return finish(0);
}

// Without options, cJSON's lookups on a null object give null and cJSON_IsTrue gives false, so a
// bare "restore" takes the most recent backup and makes no pre-restore copy.
static int parseRestore(kdb_t** kdb, const char* text, char* output)
{
    cJSON* options = nullptr;
    if (text && *text)
    {
        const char* end = nullptr;
        // The last argument demands that the text ends after the JSON value, so trailing words are
        // a syntax error instead of being dropped.
        options = cJSON_ParseWithOpts(text, &end, true);
        if (!options)
        {
            mdebug1("Invalid backup JSON syntax when restoring snapshot.");
            mdebug2("JSON error near: %s", end ? end : "");
            snprintf(output, KDB_ANSWER_SIZE, "err Invalid JSON syntax, near '%.32s'", text);
            return -1;
        }
    }
    const cJSON* snapshot = cJSON_GetObjectItem(options, "snapshot");
    const cJSON* save = cJSON_GetObjectItem(options, "save_pre_restore_state");
    int result;
    if (snapshot && !cJSON_IsString(snapshot))
    {
        mdebug1("Invalid backup JSON: 'snapshot' must be a string.");
        snprintf(output, KDB_ANSWER_SIZE, "err Invalid JSON data, 'snapshot' must be a string");
        result = -1;
    }
    else if (save && !cJSON_IsBool(save))
    {
        mdebug1("Invalid backup JSON: 'save_pre_restore_state' must be a boolean.");
        snprintf(output, KDB_ANSWER_SIZE, "err Invalid JSON data, 'save_pre_restore_state' must be a boolean");
        result = -1;
    }
    else
    {
        result = kdb_global_restore_backup(kdb, snapshot ? snapshot->valuestring : nullptr, cJSON_IsTrue(save),
                                           output);
    }
    // Released after the restore has returned, because the snapshot name passed to it belongs to
    // this tree.
    cJSON_Delete(options);
    return result;
}

// Cuts input in place at the first space after the action, so the buffer must be writable. For
// "restore {...}" the action becomes "restore" and rest points at the brace; without a space rest
// stays null.
int kdb_parse_global_backup(kdb_t** kdb, char* input, char* output)
{
    while (input && *input == ' ')
    {
        ++input;
    }
    if (!input || !*input)
    {
        snprintf(output, KDB_ANSWER_SIZE, "err Missing backup action");
        return -1;
    }
    char* rest = strchr(input, ' ');
    if (rest)
    {
        *rest++ = '\0';
    }
    if (strcmp(input, "create") == 0)
    {
        const int result = kdb_global_create_backup(*kdb, output, nullptr);
        if (result != 0)
        {
            merror("Creating Global DB snapshot on demand failed: %s", output);
        }
        return result;
    }
    if (strcmp(input, "get") == 0)
    {
        cJSON* backups = kdb_global_get_backups();
        if (!backups)
        {
            snprintf(output, KDB_ANSWER_SIZE, "err Cannot execute backup get command, unable to open '%s' folder",
                     KDB_BACKUP_DIR);
            return -1;
        }
        char* text = cJSON_PrintUnformatted(backups);
        snprintf(output, KDB_ANSWER_SIZE, "ok %s", text);
        free(text);
        cJSON_Delete(backups);
        return 0;
    }
    if (strcmp(input, "restore") == 0)
    {
        return parseRestore(kdb, rest, output);
    }
    snprintf(output, KDB_ANSWER_SIZE, "err Invalid backup action: %s", input);
    return -1;
}
