// The input queue of input_queue.cpp: start-up installs it as the network's frame sink,
// the message workers pop it, the state document reads its fill.
#pragma once
// The input queue between the listener (one producer) and the message workers:
// bounded in frames and, optionally, in bytes. Every pushed frame gets the next
// input sequence number, which the close counters compare against. Frames are
// spread over lanes by agent (its "!id!" prefix, else its source address), one
// worker per lane, so that one agent's frames are handled in the order they came.
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

#include <portald/network/frames.h>

// Lanes: one per message worker (at most REM_MAX_LANES); slots are shared by all.
#define REM_MAX_LANES 16
void rem_queue_init(size_t slots, size_t lanes = 1);
// A lane of its own for the calling worker, in turn.
size_t rem_claim_lane(void);
void rem_set_input_queue_max_bytes(size_t bytes);
uint64_t rem_get_input_max_bytes(void);
uint64_t rem_get_input_bytes_used(void);
// The sequence number of the last pushed frame (read by the close counters).
uint64_t rem_input_sequence(void);
// 0 queued, -1 discarded.
int rem_msgpush(const char* data, size_t length, const struct sockaddr_storage* addr, int sock);
// Tells the discards held back once a minute has passed since the last warning, or at
// once when stopping.
void rem_report_input_discards(int stopping);
// Waits for a frame of the lane; the frame is in hand until rem_msg_done.
rem_msg_t* rem_msgpop_lane(size_t lane);
// Waits for a frame of lane 0 (the only one with a single lane).
rem_msg_t* rem_msgpop(void);
void rem_msg_free(rem_msg_t* message);
// A worker is through with a popped frame: freed, and no longer in hand.
void rem_msg_done(rem_msg_t* message);
// A stop's wait, once nothing more is pushed, until every frame is handled or wait_ms
// have passed: the frames still queued or in hand (0 when all were handled).
size_t rem_queue_drain(int64_t wait_ms);
