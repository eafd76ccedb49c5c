// Steps and state private to the key writer's files: the dump, the ticket settling, the
// database thread and the database catch-up.
#pragma once
// The dump (key_writer.cpp) takes a ticket for every change it writes, settles the tickets
// once client.keys holds them, and hands the cycle to the database thread
// (writer_database.cpp), which applies it to the database; the catch-up retries what the
// database did not take.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <tv_enroll/writer/key_writer.h>

typedef struct purge_record_t purge_record_t;

namespace key_writer_detail
{
struct InsertNode
{
    char* id;
    char* name;
    char* address;
    char* group;
    char* key;
    char* secret;
    int rotate;
    int64_t sequence;
    InsertNode* next;
};

struct RemoveNode
{
    char* id;
    char* name;
    char* address;
    RemoveNode* next;
};

void freeInsert(InsertNode* node);
void freeRemove(RemoveNode* node);

// One writer cycle: the changes taken from the queues, with a copy of the key table.
struct Cycle
{
    agent_keystore_t* copy = nullptr;
    uint64_t held = 0;
    InsertNode* inserts = nullptr;
    RemoveNode* removes = nullptr;
    std::vector<const char*> removedIds;
    purge_record_t* journaledRemovals = nullptr;
    bool keysWritten = false;
    // Changes refused to their clients, who take them back, reach no database.
    bool dropUnkept = false;
};

// The cycle's database part, once its files are written: to the database thread, or, when
// none runs (tests that drive the writer by hand), applied at once on kdb_sock.
void databaseTake(Cycle&& cycle, int* kdb_sock);
void databaseThreadStart();
// The handed cycles applied once more, then the thread joined.
void databaseThreadStop();
void databaseReset();
// Held by the writer while it journals and writes a cycle's files, and by the database
// thread around its own rewrite of agents-timestamp and its reading of the purge journal
// for tasks: it sees no deletion whose client.keys write is still to come. Taken before
// the key table lock, never while the database is asked.
void writerFilesLock();
void writerFilesUnlock();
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
// A new agent's groups the database has not taken, set when it answers.
void oweGroups(const char* id, const char* groups, const char* syncStatus);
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
