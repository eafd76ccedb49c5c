#pragma once
// Enrollments whose answer may have been lost: the requester asks again (the
// same name, source, credential, address and groups) and, while the agent it
// created has never connected, is given that agent again rather than a
// refusal of its name.
typedef struct cJSON cJSON;

// After an enrollment of a named source was answered.
void enrolld_enrollment_answered(const char* id, const char* name, const char* source, const char* token_id,
                                 const char* address, const char* groups, const char* key, const char* secret);
// The repeated answer (a new answer object) when the request repeats one
// answered for an agent that never connected; null otherwise. Takes the key
// table lock and asks the database outside it.
cJSON* enrolld_enrollment_answer_again(const char* name, const char* source, const char* token_id,
                                       const char* address, const char* groups);

