// The streamed answers of kdb.sock's listings, held back until the database handle is free.
#pragma once
// The rows of a streamed answer ("due" messages) wait in the serving worker's buffer and
// go out once the request is done and its database handle released: a slow reader then
// holds its own worker, not the database. A listing that outgrows the buffer is sent as
// it goes, under the handle.
#include <cstddef>

// Bytes of rows a worker holds back at most.
#define KDB_STREAM_HELD_MAX (32 * 1024 * 1024)

// One row message for the connection. -1 with errno when a send it had to make failed
// (the connection is then shut down).
int kdb_stream_row(int peer, const char* payload, size_t length);
// Sends what is held for the connection, before its final answer; 0 when nothing is.
int kdb_stream_flush(int peer);
