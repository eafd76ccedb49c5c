// The enrollment daemon's state of enrolld_state.cpp, read by every one of its sources.
#pragma once
// Process-wide state of the enrollment daemon: its configuration record, the
// running flag every loop tests, and the fixed paths (settable for tests).
#include <atomic>

#include <config/enrolld_config.h>
#include <kelto_paths/kelto_paths.h>

#define ENROLLD_PROGRAM "kelto-manager-enrolld"
#define ENROLLD_MANAGER_VERSION "v5.0.0"
#define ENROLLD_CONFIG_FILE KELTO_MANAGER_CONF
#define ENROLLD_PASS_FILE KELTO_ENROLLD_PASS
#define ENROLLD_TOKENS_FILE KELTO_ENROLLMENT_TOKENS
#define ENROLLD_SHARED_DIR KELTO_SHARED_DIR
#define ENROLLD_IDENTITY_JOURNAL "queue/enrolld/pending-identities"
#define ENROLLD_PURGE_JOURNAL "queue/enrolld/pending-purges"
// Present while a start found client.keys missing or empty and the database may hold agents it lacks.
#define ENROLLD_KEYS_LOST_MARK "queue/enrolld/keys-file-lost"
// Answers that may be asked for again after a restart.
#define ENROLLD_ANSWERED_ROTATIONS "queue/enrolld/answered-rotations"
#define ENROLLD_ANSWERED_ENROLLMENTS "queue/enrolld/answered-enrollments"
#define ENROLLD_KDB_SOCK KELTO_KDB_SOCK
#define ENROLLD_AUTH_SOCK KELTO_AUTH_SOCK

// Address texts of the legacy protocol: 46 characters and a NUL.
#define IPSIZE 46
#define ENROLLD_RESPONSE_SIZE 2048

extern enrolld_config_t enrolld_cfg;
// 1 while the daemon runs; cleared by the stop path, read by every loop.
extern std::atomic<int> enrolld_running;

// Every thread but the main one and the password watcher leaves the stop signals to them.
void enrolld_block_signals(void);

// Seconds an answered rotation or enrollment may be asked for again by its
// requester: past them no bearer made before the answer passes any more.
long enrolld_retry_window(void);

// Group directories that a group name must name.
const char* enrolld_shared_dir(void);
void TEST_enrolld_set_shared_dir(const char* path);
