// The shared-file sender threads of file_sender.cpp, started by start-up.
#pragma once
// The shared-file senders: each takes an agent off the delivery queue and sends it
// its group's merged file as "up file", 900-byte chunks and "close file".

#include <kelto_clock/kelto_clock.h>

#define SHARED_FILE_CHUNK 900

void* wait_for_msgs(void* unused);
// One agent off the delivery queue (waits for one); the threads loop over it.
void rem_deliver_next(void);
// 0 sent; -1 on any failure (logged).
int send_file_toagent(const char* agent_id, const char* sum, const char* path);
// The pause after every 31 chunks to a UDP agent (tests replace it; null restores).
void TEST_rem_sender_set_clock(const kelto_clock_t* clock);
