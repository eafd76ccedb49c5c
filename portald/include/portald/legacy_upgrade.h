// The legacy task delivery of src/legacy_upgrade_*.cpp: start-up runs its poller, the message
// workers hand it upgrade acknowledgments, its test drives one cycle at a time.
#pragma once
// Upgrade tasks for agents older than v5.0.0: the poller fetches their pending
// tasks from the job registry, copies the package through the agent's upgrade
// module step by step (each step a relayed request), optionally sends the
// manager's CA, runs the installer, keeps unanswered tasks for later cycles and
// answers the agents' upgrade acknowledgments with "clear_upgrade_result".
#include <cstddef>
#include <ctime>
#include <string>

#include <kelto_clock/kelto_clock.h>

typedef struct cJSON cJSON;

// The module library's two CA exports (the leaf signer's PEM, and whether the
// served leaf chains to the configured CA).
typedef struct legacy_task_ca_source_t
{
    int (*leaf_signer_pem)(char* buffer, size_t capacity);
    int (*ca_matches_leaf)(void);
} legacy_task_ca_source_t;

// The poller's clock and pause (tests replace both; null restores the real ones).
void TEST_legacy_task_set_clock(const kelto_clock_t* clock);

// Empties the acknowledgment table (and, for tests, the retry list); keeps the CA source.
void legacy_task_delivery_init(const legacy_task_ca_source_t* ca);
void* legacy_upgrade_task_delivery(void* unused);
// One cycle: connected agents, retry list, pending tasks (tests drive it).
void legacy_upgrade_poll_cycle(void);

// True for a well-formed upgrade acknowledgment (the caller counts it).
bool legacy_task_process_upgrade_ack(const char* agent_id, const char* text);
bool legacy_task_agent_is_pre_v5(const char* agent_id, char** version);
bool legacy_task_send_step(const char* agent_id, const char* step, const char* payload, char** message,
                           bool* malformed, bool* no_response, bool last_attempt, int timeout_seconds);
// Takes the parameters over.
bool legacy_task_send_upgrade_command(const char* agent_id, const char* command, cJSON* parameters, char** message,
                                      bool* malformed, bool* no_response, bool last_attempt);
// 0 delivered, 1 failed and worth another attempt, 2 failed for good.
int legacy_task_deliver_remote_upgrade(const char* agent_id, const char* task_id, const cJSON* payload,
                                       bool last_attempt, bool* no_response);
int legacy_task_attempt_delivery(const char* agent_id, const char* task_id, const cJSON* payload, bool* no_response);
// The answer parsed (caller frees), or null; *reached tells a refused or missing
// answer from one that is not JSON.
cJSON* legacy_job_registry_request(const char* path, const cJSON* body, bool* reached);
void legacy_task_ack_drain_until(time_t deadline);
// Keeps an unanswered task for a later cycle; task_id is the task's "task_id" member.
void legacy_task_retry_list_add(const char* agent_id, const cJSON* task_id, const cJSON* payload);

// What the retry list holds (tests).
typedef struct legacy_task_retry_t
{
    std::string agent_id;
    std::string task_id;
    std::string payload;
    time_t added;
    int attempts;
} legacy_task_retry_t;
size_t TEST_legacy_task_retry_count(void);
const legacy_task_retry_t* TEST_legacy_task_retry_at(size_t index);
