#pragma once
// File operations of the daemons.
#include <sys/types.h>

// 1 for a plain file name: not empty, not "." or "..", no "/".
int w_is_single_name(const char* name);

// Opens a regular, singly linked file in a directory without following a link;
// the descriptor is close-on-exec and blocking. -1 with errno on failure.
int w_open_at_nofollow(const char* dir, const char* name, int flags, mode_t mode);
