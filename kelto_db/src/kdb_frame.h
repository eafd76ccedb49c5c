#pragma once
// The common frame of the one-statement operations: transaction, cached
// statement, bindings that log their failure.
#include <cstdint>

#include <kelto_db/kdb_db.h>

sqlite3_stmt* kdb_frame_stmt(kdb_t* kdb, int index);
// A null text binds SQL NULL.
bool kdb_bind_text(kdb_t* kdb, sqlite3_stmt* stmt, int index, const char* value);
bool kdb_bind_int(kdb_t* kdb, sqlite3_stmt* stmt, int index, int64_t value);
// Bounded rows as a listing status (ok, due, err).
cJSON* kdb_bounded_listing(kdb_t* kdb, sqlite3_stmt* stmt, int* status, bool single_column);
