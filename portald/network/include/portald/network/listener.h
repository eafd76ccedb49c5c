// The legacy listener of listener.cpp: start-up runs its loop and helper threads, the
// message workers close sockets through it, listener_test drives single passes.
#pragma once
// The main thread's loop over the legacy TCP and UDP sockets, its admission limits,
// reaping of peers that never authenticate, and the two helper threads (key
// reloader, counter-file closer).
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <tv_crypto/keystore.h>

void rem_set_descriptor_reserve(long limit);
void rem_check_unauthenticated_cap(void);
// Closes the descriptor (main thread) or shuts it down (a worker); see the worker rules.
int _close_sock(agent_keystore_t* keys, int sock);
// The main thread's loop until a stop, which it ends with rem_listener_finish.
[[noreturn]] void HandleSecure(void);
// One pass of the loop with a wait of at most timeout_ms (tests drive it).
void rem_listener_pass(int timeout_ms);
// A stop's last read: the connections waiting in the backlog are taken, no new one is, and
// every connection and the UDP socket give up what they hold as frames; later lines are
// refused. Nothing is read after it.
void rem_listener_finish(void);
// Has the main thread stop taking lines (rem_listener_finish) and waits for it for at most
// wait_ms; returns at once when its loop never started.
void rem_listener_stop(int64_t wait_ms);
void report_refused_connections(time_t now);
void report_ceiling_refusals(time_t now);
void report_accept_failures(time_t now);
// The key reloader looks at client.keys every "keyupdate_interval" seconds, and
// within a second of a frame from an agent the key table does not know.
void rem_request_key_reload(void);
void* rem_keyupdate_main(void* unused);
void* close_fp_main(void* keys);
// The accept ceiling: descriptors from it on are closed at accept.
int TEST_rem_accept_ceiling(void);
