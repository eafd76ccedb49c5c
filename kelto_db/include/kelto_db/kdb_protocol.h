// kdb_parse, kdb.sock's text commands, and the global handle for the HTTP API.
#pragma once
// The text protocol of kdb.sock ("global ..." and "mitre sql ...") and the
// global database's entry for callers outside it (the HTTP API).
#include <kelto_db/kdb_db.h>

// 0 or -1 (a few operations return their own negative codes); the answer text
// (at most 65536 characters) is left in output, of KDB_ANSWER_SIZE bytes.
int kdb_parse(char* input, char* output, int peer);
// The global handle, locked and inside a transaction, or null; counted as a query.
sqlite3* kdb_global_pre(kdb_t** out);
void kdb_global_post(kdb_t* kdb);
// Back to the first agent for the next sync-agent-info-get (tests).
void TEST_kdb_reset_sync_cursor(void);
