// The retry store of enrollment_retry.cpp, for start-up, the local add and legacy port.
#pragma once
// Enrollments whose answer may have been lost: the requester asks again (the
// same name, source, credential, address and groups) within the retry window
// and, while the agent it created has never connected, is given that agent
// again rather than a refusal of its name, also after a restart.
typedef struct cJSON cJSON;

// Before an enrollment of a named source is answered: true once its answer is
// on disk; false when it could not be kept (the enrollment is then refused).
bool enrolld_enrollment_answered(const char* id, const char* name, const char* source, const char* token_id,
                                 const char* address, const char* groups, const char* key, const char* secret);
// The repeated answer (a new answer object) when the request repeats one
// answered for an agent that never connected, a refusal to try again (9030)
// when the database cannot tell; null otherwise. Takes the key table lock and
// asks the database outside it.
cJSON* enrolld_enrollment_answer_again(const char* name, const char* source, const char* token_id,
                                       const char* address, const char* groups);

// Start-up on the master: the answers still inside their window, from the file.
void enrolld_enrollment_answered_load(void);
