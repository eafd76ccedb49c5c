// The answers of changing kdb.sock requests, remembered by their request id and text.
#pragma once
// A client that lost an answer sends the request again, text and id alike: the daemon
// answers it from memory, so a change runs once however often its answer is lost. The
// same id with another text is another request, and runs.
#include <cstddef>
#include <string_view>

// Requests are kept for this long after their answer, the oldest giving way before.
#define KDB_RESEND_WINDOW_MS (10 * 60 * 1000)
// All the memory ever takes, in one block taken at its first request: a 32-byte record
// per request (a digest of its id and text, its time, where its answer lies), an index
// of 4-byte slots at twice the records, and the answers' bytes. Nothing is allocated per
// request, so what is resident stays below this whatever the traffic.
#define KDB_RESEND_HELD_MAX (16 * 1024 * 1024)
#define KDB_RESEND_REQUESTS_MAX (256 * 1024)

// A request as the memory knows it.
struct kdb_served_key_t
{
    unsigned char digest[16];
};

// The id after the text's NUL in a request of length bytes; empty when it carries none
// or one that is not an id.
std::string_view kdb_request_id(const char* request, size_t length);
// The key of the request text (as it runs, without a final newline) sent under id.
kdb_served_key_t kdb_served_key(std::string_view id, std::string_view text);
// True when the request was served: its answer is copied into answer (KDB_ANSWER_SIZE
// bytes), after waiting for a worker that is still running it. False: the caller runs the
// request and hands its answer to kdb_resend_done.
bool kdb_resend_answered(const kdb_served_key_t& key, char* answer);
void kdb_resend_done(const kdb_served_key_t& key, const char* answer);
