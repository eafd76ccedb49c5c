// The kdb.sock client of keltodb_op.cpp, for portald, enrollment and the module host.
#pragma once
// Client side of the database daemon's text protocol on queue/sockets/kdb.sock:
// one length-prefixed query (text and NUL), one length-prefixed answer made of
// a status word, a blank and the payload.
#include <cstddef>

#include <kelto_clock/kelto_clock.h>

typedef struct cJSON cJSON;

#include <kelto_paths/kelto_paths.h>
#define KDB_LOCAL_SOCK KELTO_KDB_SOCK
#define KDB_MAX_MSG_SIZE 6144
#define KDB_DB_DIR KELTO_KDB_DIR
#define KDB_GLOBAL_NAME "global"

typedef enum kdbc_result
{
    KDBC_OK = 0,
    KDBC_DUE = 1,
    KDBC_ERROR = 2,
    KDBC_IGNORE = 3,
    KDBC_UNKNOWN = 4,
} kdbc_result;

int kdbc_connect_timeout(int timeout);
int kdbc_connect_with_attempts(int attempts);
int kdbc_connect(void);
// 0 answer received (the buffer's last byte is NUL); -2 send failed; -1 receive
// failed (ECONNRESET also when the connection closed without an answer) or the
// answer does not fit in size - 1 bytes.
int kdbc_query(int sock, const char* query, char* response, size_t size);
// A connection the daemon closes or resets before answering is opened again and the query
// sent again until an answer comes, for up to timeout seconds (15 when 0 or less). A query
// that changes the database carries a request id after its NUL, the same on every resend,
// so the daemon runs it once; without a timeout, the new connection keeps the send and receive
// time-outs of the one it replaces. A query left without its answer (a time-out, a failure) leaves
// *sock closed (-1): a late answer is never read as the next query's.
int kdbc_query_ex_timeout(int* sock, const char* query, char* response, size_t size, int timeout);
int kdbc_query_ex(int* sock, const char* query, char* response, size_t size);
// Cuts the answer at its first blank; the payload points into it.
int kdbc_parse_result(char* result, char** payload);
int kdbc_query_parse(int* sock, const char* query, char* response, size_t size, char** payload);
cJSON* kdbc_query_parse_json(int* sock, const char* query, char* response, size_t size);
int kdbc_close(int* sock);

// The pause between connection attempts; the default sleeps.
void kdbc_set_clock(const kelto_clock_t* clock);
