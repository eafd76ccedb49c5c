// The database-daemon connection helpers of kdb_link.cpp, for the control worker, the
// group assignment, the shared-file scan and the version check.
#pragma once
// The daemon's connections to the database daemon: opened with a time-out, so a
// stalled peer cannot hold a thread for ever, and closed after a failed round trip,
// so a late answer is never read as the next one's.

#define PORTALD_KDB_TIMEOUT 10

// Opens the caller's connection when it has none; false when it cannot be opened.
bool rem_kdb_open(int* sock);
// After a request on the connection: a failed one closes it.
void rem_kdb_after(int* sock, bool succeeded);
