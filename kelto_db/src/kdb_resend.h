// The answers of changing kdb.sock requests, remembered by the request id their client sent.
#pragma once
// A client that lost an answer sends the request again with the same id: the daemon
// answers it from memory, so a change runs once however often its answer is lost.
#include <cstddef>
#include <string_view>

// Ids are kept for this long after their answer, and at most this many answer bytes.
#define KDB_RESEND_WINDOW_MS (10 * 60 * 1000)
#define KDB_RESEND_HELD_MAX (16 * 1024 * 1024)

// The id after the text's NUL in a request of length bytes; empty when it carries none
// or one that is not an id.
std::string_view kdb_request_id(const char* request, size_t length);
// True when the id was served: its answer is copied into answer (KDB_ANSWER_SIZE bytes),
// after waiting for a worker that is still running it. False: the caller runs the
// request and hands its answer to kdb_resend_done.
bool kdb_resend_answered(std::string_view id, char* answer);
void kdb_resend_done(std::string_view id, const char* answer);
