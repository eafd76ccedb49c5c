// The log rotation of log_rotate.cpp, run by the module host.
#pragma once
// Rotation of the manager's logs into logs/kelto/<year>/<Mon>/ and gzip of the archives.
#include <ctime>

#include <kelto_clock/kelto_clock.h>

#define LOG_ARCHIVE_DIR "logs/kelto"

// daily: both files dated the day before; otherwise the plain file, or the JSON
// one with rotate_json, dated today. max_rotations bounds one day's archives.
void w_rotate_log(int compress, int keep_days, int daily, int rotate_json, int max_rotations);
// Moves from(.gz) onto to(.gz); 0 also when there was nothing to move.
int w_rotate_log_move(const char* from, const char* to);
// Removes the archives dated at or before now - (keep_days + 1) days.
void remove_old_logs(int keep_days);
// Compresses path into path.gz and removes path; path stays whenever that fails.
void TV_CompressLog(const char* path);

// The rotation's clock; tests replace it (null restores time()).
void TEST_w_rotate_log_set_clock(const kelto_clock_t* clock);
