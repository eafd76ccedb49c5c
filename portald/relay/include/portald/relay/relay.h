// The request relay of relay.cpp: the command socket hands it requests, the control plane
// files answers, the legacy upgrade delivery sends its steps through it.
#pragma once
// Requests relayed to legacy agents: a local requester's text goes to the agent
// behind a random counter, the agent's "req" answer with that counter comes back
// through req_save. UDP agents get retransmissions until they acknowledge.
#include <cstddef>

// Creates (or, in tests, recreates) the table of pending requests and fills the pool.
void req_init(void);
// Takes over the requester connection and its framed request; the connection is
// answered and closed here or by the request's dispatcher thread.
void req_sender(int sock, const char* request, size_t length);
void* req_dispatch(void* request);
// 0 stored, -1 when no pending request has the counter.
int req_save(const char* counter, const char* answer, size_t length);
// One send and one wait; 0 with a new answer text for the caller, or -1.
int req_send_and_wait(const char* agent_id, const char* payload, size_t length, char** answer, int timeout_seconds);
