// kdb.sock's connections: requests assembled as bytes arrive, answers sent under deadlines.
#pragma once
// Requests of kdb.sock connections, assembled from whatever has arrived, and answers
// sent while the client takes them: a worker never waits long on a stalled client, which
// loses its connection.
#include <cstddef>
#include <cstdint>

// Milliseconds a client has for the whole of a request once its first byte arrived.
#define KDB_FRAME_DEADLINE_MS 5000
// Milliseconds a client has to take the next part of an answer: a write that makes no
// progress for that long cuts the connection, however long the whole answer takes.
#define KDB_ANSWER_DEADLINE_MS 1000

// Seconds a connection may wait for its next request before it is closed (kelto_db.idle_timeout).
#define KDB_IDLE_TIMEOUT_DEFAULT 900

enum kdb_peer_read_t
{
    KDB_PEER_PARTIAL,
    KDB_PEER_COMPLETE,
    KDB_PEER_CLOSED
};

// Idle connections are closed after idle_ms, and the oldest idle give way while the
// connections exceed a cap that leaves room below the descriptor limit for the rest.
void kdb_peer_set_limits(int64_t idle_ms, long descriptor_limit);
// A new connection, before it is watched.
void kdb_peer_open(int peer);
// The connection's answer has gone: it waits for its next request.
void kdb_peer_idle(int peer);
// An accept failed for want of descriptors: the oldest idle connection gives way.
void kdb_peer_shed(void);
// Reads what has arrived of the connection's request. On KDB_PEER_COMPLETE its payload
// is in request (KDB_MAX_REQUEST bytes of room) with *length bytes; on KDB_PEER_CLOSED
// the cause was logged and the caller closes the connection.
kdb_peer_read_t kdb_peer_read(int peer, char* request, int* length);
// Forgets and closes the connection.
void kdb_peer_close(int peer);
// Shuts down the connections whose request began more than the deadline before now (the
// steady clock, milliseconds), and those idle past the idle limit: they read as closed to
// the worker that serves them next.
void kdb_peer_expire(int64_t now_ms);
int64_t kdb_peer_clock_ms(void);
// Sends one framed message while the client takes it (KDB_ANSWER_DEADLINE_MS). -1 with errno
// (ETIMEDOUT when the client stopped taking it); the connection is then shut down, a cut
// message being unreadable.
int kdb_peer_send(int peer, const char* payload, size_t length);
// The same for bytes that are framed messages already.
int kdb_peer_send_framed(int peer, const char* bytes, size_t length);
