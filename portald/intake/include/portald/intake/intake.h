// The message workers of intake.cpp, started by start-up and fed frame by frame by the
// test fixture, the fuzzer and the bench.
#pragma once
// Message workers: each frame of the input queue is tied to its agent (an "!id!"
// prefix checked against the source address, or the source address alone),
// answered when it is a ping, deciphered, arbitrated against the agent's current
// connection and handed on: events to the per-agent batch queue.
#include <cstdint>

#include <portald/intake/batch_event.h>
#include <portald/intake/input_queue.h>
#include <shared/batch_queue_op.h>

// Where the workers hand an agent's "u:upgrade_module:" answer, true when it answered a
// task of the legacy task delivery; start-up installs it (none: the answer is not counted).
typedef bool (*rem_upgrade_ack_handler_t)(const char* agent_id, const char* text);
void rem_set_upgrade_ack_handler(rem_upgrade_ack_handler_t handler);

void* rem_handler_main(void* event_queue);
void HandleSecureMessage(const rem_msg_t* message, batch_queue* event_queue);
// The periodic report (once a second) and the last one at a stop of the frames the
// input queue discarded, the events the batch queue refused and those the dispatcher
// dropped.
void rem_report_dropped_events(int stopping);
// The control messages waiting for the control worker (0 without a control queue).
uint64_t rem_control_queue_usage(void);
// Forgets the rejection report times, and those of every other throttled line (tests).
void TEST_rem_reset_rejections(void);
