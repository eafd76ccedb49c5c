// The task client of manager_task.cpp, for portald, enrollment and the module host.
#pragma once
// Client of the job registry's manager-task API on queue/sockets/task-http.sock,
// and the derivation of task ids from seed texts.
#include <cstddef>
#include <cstdint>

#include <kelto_paths/kelto_paths.h>

typedef struct cJSON cJSON;

#define TASK_HTTP_SOCK KELTO_TASK_HTTP_SOCK

// One manager task to create; a type the registry knows keeps its own coalesce and max_pending rules.
typedef struct manager_task_params_t
{
    const char* task_id;     // required; normally a 64-hex id of the functions below
    const char* task_type;   // required
    const char* agent_id;    // NULL: not sent
    const char* payload;     // required, sent as a JSON string
    int64_t create_time;     // seconds since the epoch
    int64_t next_attempt_at; // seconds since the epoch, not run before; 0 or less: not sent
    bool coalesce;           // true: a pending task of the same agent and type takes this one's place
    int32_t max_pending;     // tasks of the type pending before queue_full; 0 or less: not sent, the registry takes 100
} manager_task_params_t;

static_assert(sizeof(manager_task_params_t) == 56);
static_assert(offsetof(manager_task_params_t, create_time) == 32);
static_assert(offsetof(manager_task_params_t, coalesce) == 48);
static_assert(offsetof(manager_task_params_t, max_pending) == 52);

#define MANAGER_TASK_CREATED 0
#define MANAGER_TASK_COALESCED 1
#define MANAGER_TASK_COLLIDED 2
#define MANAGER_TASK_QUEUE_FULL 3

// New 65-byte text: the SHA-256 of the text in lower-case hex.
char* manager_task_hash(const char* text);
// Ids of "mt:del:<agent>:<epoch>", "mt:sched:<schedule>:<slot>" and "mt:<type>:<random hex>";
// NULL for a NULL or empty word.
char* manager_task_delete_id(const char* agent_id, long long epoch);
char* manager_task_schedule_id(const char* schedule, long long slot);
char* manager_task_random_id(const char* type);

// POSTs the body (always consumed) to the path; the answer parsed (caller frees) or
// NULL. *status gets the HTTP status, 0 when none arrived. Timeout below 1: none.
cJSON* manager_task_request(const char* path, cJSON* body, int timeout_seconds, int64_t* status);
// MANAGER_TASK_* or -1; *task_id gets a new copy of the registry's id when asked for.
int manager_task_create(const manager_task_params_t* params, int timeout_seconds, char** task_id);
// The "count" of tasks of the type in the status, or -1.
long long manager_task_count(const char* task_type, const char* status, int timeout_seconds);
// 0 no task, 1 pending or claimed, 2 another status, -1 failure.
int manager_task_agent_status(const char* agent_id, const char* task_type, int timeout_seconds);
