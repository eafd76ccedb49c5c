// Steps and state private to the key writer's files: the dump, the ticket settling and the
// database catch-up.
#pragma once
// The dump (key_writer.cpp) drives the other two: it takes a ticket for every change it
// writes, settles the tickets once client.keys holds them, and hands the database
// what the files now hold; the catch-up retries what the database did not take.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <tv_enroll/key_writer.h>

namespace key_writer_detail
{
inline long long elapsedMicros(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
}

// Tickets, all under the key table lock: the next one, and the last one given.
uint64_t issueTicket();
uint64_t lastTicket();
// Unopened, every change counts as kept at once (tests that drive the writer by hand).
bool answersImmediate();
void openTickets();
// Producers still waiting learn that no write will hold their change.
void endTickets();
void resetTickets();
// Answers the producers whose changes a client.keys write held (takes the lock).
void settleTickets(uint64_t held, bool kept);

// The writer's connection, opened with a single attempt.
bool databaseReachable(int* sock);
// What leaves an agent behind in the files and the database once it left the key
// table; false when the database did not take the removal.
bool forgetAgent(const char* id, int* sock);
// True when the database committed the removals it took; otherwise they are owed again.
bool commitRemovals(const std::vector<std::string>& taken, int* sock);
void oweRemoval(const char* id);
// A client.keys agent the database may lack: looked for until it answers.
void oweRegistration();
// The highest identity journal line the writer has seen queued.
void noteSequence(int64_t sequence);
void appliedAdd(identity_applied_t** applied, size_t* count, int64_t seq, const char* id, bool rotate);
// The owed removals and journal lines retried, and what was applied committed; frees `applied`.
void settleDatabase(identity_applied_t* applied, size_t count, int* sock);

// At the writer's start: the journal read, and client.keys held against the database.
void startCatchUp(int* sock);
// Whether anything is owed to the database, so that the writer wakes to retry it.
bool catchUpOwed();
// The registration pass again, while one is owed.
void retryRegistration(int* sock);
// Before the threads start: whether client.keys was lost, marked on disk for later starts.
bool keysFileLost();
// Key table lock held.
void openCatchUp(bool keysFileLost);
void resetCatchUp();
} // namespace key_writer_detail
