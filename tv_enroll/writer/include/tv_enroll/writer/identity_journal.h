// The journal of identity_journal.cpp, for start-up, the key writer, adds and rotations.
#pragma once
// Write-ahead record of agent credential transitions (new agents with a
// re-enrollment secret, rotations) that the database daemon has not committed:
// appended before the key table changes, forgotten after the commit.
#include <cstddef>
#include <cstdint>

#define IDENTITY_JOURNAL_MAX 5000
#define IDENTITY_JOURNAL_MAX_BYTES 8388608L

typedef struct identity_entry_t
{
    int64_t seq;
    char* id;
    char* name;
    char* ip;
    char* key;
    char* secret;
    bool rotate;
    int64_t ts;
} identity_entry_t;

bool identity_journal_append(const char* id, const char* name, const char* ip, const char* key, const char* secret,
                             bool rotate, int64_t* seq);
bool identity_journal_full(void);
// Flushes the appended lines to the disk; true also when there is no file yet.
bool identity_journal_sync(void);
unsigned identity_journal_pending(void);
int64_t identity_journal_last_seq(void);
// Entries with seq <= max_seq (all when max_seq <= 0), at most max entries (0: all).
identity_entry_t* identity_journal_snapshot(size_t max, int64_t max_seq, size_t* count);
size_t identity_journal_drop(const int64_t* seqs, size_t count);
void identity_journal_free(identity_entry_t* entries, size_t count);
void identity_journal_load(void);
// Start-up clean-up against the key table; the number of entries still owed.
size_t identity_journal_reconcile(void);
// Forgets the entries in memory (tests and shutdown); the file is untouched.
void TEST_identity_journal_discard(void);
