// The database daemon's bindings that log their failure, and bounded listings' status.
#pragma once
// Bindings of the one-statement operations that log their failure, and the
// bounded listings' status.
#include <cstdint>

#include <kelto_db/kdb_db.h>

// A null text binds SQL NULL.
bool kdb_bind_text(kdb_t* kdb, sqlite3_stmt* stmt, int index, const char* value);
bool kdb_bind_int(kdb_t* kdb, sqlite3_stmt* stmt, int index, int64_t value);
// Bounded rows as a listing status (ok, due, err).
cJSON* kdb_bounded_listing(kdb_t* kdb, sqlite3_stmt* stmt, int* status, bool single_column);
