// The enrollment daemon's state of enrolld_state.cpp, read by start-up and handed to its parts.
#pragma once
// Process-wide state of the enrollment daemon: its configuration record, the
// running flag every loop tests, and the shared folder (settable for tests).
// No part reads them here: enrolld_hand_in_parts gives each part its record.
#include <atomic>

#include <config/enrolld_config.h>
#include <kelto_paths/kelto_paths.h>

#define ENROLLD_PROGRAM "kelto-manager-enrolld"
#define ENROLLD_CONFIG_FILE KELTO_MANAGER_CONF

extern enrolld_config_t enrolld_cfg;
// 1 while the daemon runs; cleared by the stop path, read by every loop.
extern std::atomic<int> enrolld_running;

// The stop pipe: a stop signal writes a byte to [1]; the loops watch [0].
extern int enrolld_stop_pipe[2];

// Group directories that a group name must name.
const char* enrolld_shared_dir(void);
void TEST_enrolld_set_shared_dir(const char* path);

// Start-up, before any part is called: each part's record of what it reads.
void enrolld_hand_in_parts(void);
