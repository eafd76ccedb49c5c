// The key writer of key_writer.cpp, writer_tickets.cpp, writer_database.cpp and
// writer_catch_up.cpp, fed by adds, rotations, removals and replacements.
#pragma once
// The master's key writer: producers change the key table under its lock and
// queue the change; the writer thread journals removals, writes client.keys and
// agents-timestamp from a private copy and answers; its database thread then
// applies the changes to the database daemon, hands removals to the job registry,
// and retries what the database owes.
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include <tv_crypto/keystore.h>

typedef struct identity_applied_t
{
    int64_t seq;
    char* id;
    bool rotate;
} identity_applied_t;

// Under the key table lock; the writer condition pairs with it.
extern int enrolld_write_pending;
extern pthread_cond_t enrolld_writer_cond;

// Producers: key table lock held; then set the flag and signal (enrolld_writer_wake).
void add_insert(const agent_keyentry_t* entry, const char* group, const char* secret, int64_t sequence);
void add_rotate(const agent_keyentry_t* entry, const char* secret, int64_t sequence);
void add_remove(const agent_keyentry_t* entry);
// Key table lock held: sets the write-pending flag, signals the writer and
// returns the change's ticket for enrolld_writer_wait.
uint64_t enrolld_writer_wake(void);
// Empties both queues and closes the durable answers (start-up, tests).
void enrolld_writer_reset(void);

// Durable answers. Once opened (before the threads that take requests start),
// a change counts as kept only when a client.keys write holds it; unopened
// (tests that drive the writer by hand), every change counts as kept at once.
void enrolld_writer_open(void);
// Key table lock held, released while waiting: true once a client.keys write
// holds the ticket's change; false when that write failed or the writer ended.
bool enrolld_writer_wait(uint64_t ticket);
// Key table lock held, without waiting: 1 kept, 0 not yet, -1 not kept.
int enrolld_writer_ticket_state(uint64_t ticket);
// An eventfd the writer adds 1 to after every client.keys write (-1: none).
void enrolld_writer_notify_fd(int fd);
// Key table lock held: an agent whose key was not kept, or whose answer did
// not reach it, leaves the table, client.keys and the database again.
void enrolld_writer_withdraw(const char* id);

// Starts the database thread beside it and joins it at the end.
void* run_writer(void* arg);
// One dump of the queued changes (the body of a writer cycle); its database part goes to
// the database thread, or, when none runs, is applied at once on kdb_sock.
void enrolld_writer_dump(int* kdb_sock);

void identity_apply_pending(identity_applied_t** applied, size_t* count, int* kdb_sock);
void identity_commit_and_forget(identity_applied_t* applied, size_t count, int* kdb_sock);
// The wait after a retry pass: 1 while the journal is empty, else doubled up to 64, then 60.
int identity_next_retry_delay(int delay, bool journal_holds_entries);
int enrolld_writer_retry_delay(void);
