// The purge journal of purge_journal.cpp, for start-up, the key writer and the removals.
#pragma once
// Agent deletions between the key table and the job registry: reserved while
// the writer has not taken them, journaled in pending-purges before client.keys
// is rewritten, and forgotten once the registry accepted the deletion task. The
// same file keeps the highest agent id ever handed out.
#include <cstddef>
#include <cstdint>

#define PURGE_MAX_IN_PROGRESS 65536
#define PURGE_TASK_TYPE "agent_delete_indexer"

typedef struct purge_record_t
{
    char id[16];
    int64_t time;
    int64_t seq;
} purge_record_t;

void purge_reserve_id(const char* id);
bool purge_backlog_full(void);
bool purge_is_pending_locally(const char* id);
// True when this start's recovery found the id's deletion in the file, whether
// or not its task has been recorded since.
bool purge_recovered_at_start(const char* id);
bool purge_is_pending(const char* id);
purge_record_t* purge_journal_append(const char* const* ids, size_t count);
// True while the file holds every deletion in memory (its last rewrite succeeded).
bool purge_journal_recorded(void);
purge_record_t* purge_journal_snapshot(size_t* count);
void purge_journal_drop(const purge_record_t* records, size_t count);
size_t purge_create_rows(const purge_record_t* records, size_t count);
void purge_last_id_update(int id_counter);
void purge_pending_rows_update(long long count);
void purge_file_load(void);
purge_record_t* purge_journal_reconcile(size_t* count);
void purge_startup_recover(void);
void purge_journal_discard(void);
