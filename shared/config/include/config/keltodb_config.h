// The "kdb" reader of keltodb_config.cpp, for the database daemon.
#pragma once
// The "kdb" section: backups of the database daemon's global database.
#include <cstdint>

typedef struct cJSON cJSON;

typedef struct kdb_backup_settings_t
{
    bool enabled;
    int64_t interval;
    int max_files;
} kdb_backup_settings_t;

// 0 (a missing "backup" or "global" object keeps the defaults) or -1 for a refused value
// or a null record.
int Read_KeltoDB_JSON(const cJSON* kdb, kdb_backup_settings_t* global);
