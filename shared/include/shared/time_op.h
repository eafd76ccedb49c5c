#pragma once
// Time stamps and time arithmetic of the daemons.
#include <ctime>

// New 128-byte string of the local time as "YYYY/MM/DD hh:mm:ss"; the caller frees it.
char* w_get_timestamp(time_t time);
