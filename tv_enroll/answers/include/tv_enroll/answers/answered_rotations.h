// The answered rotations of reenroll_retry.cpp, for the re-enrollment, start-up and the key's answer.
#pragma once
// Rotations whose answer may have been lost: after a rotation was answered, the
// same request (the same bearer from the same source, still inside its time
// window against the secret it was made with) is answered again with the
// credentials it was given while they are still the agent's, also after a
// restart. Any other request meets the rotated secret.
#include <ctime>
#include <string>

typedef struct cJSON cJSON;

// Before the rotation is answered: true once its answer is on disk; false when
// it could not be kept (the rotation is then refused).
bool w_reenroll_answered(const char* kid, const char* bearer, const char* source, const char* old_secret,
                         const char* name, const char* address, const char* key, const char* secret);
// Start-up on the master: the answers still inside their window, from the file.
void w_reenroll_answered_load(void);
// The repeated answer (a new answer object) when the request is one already
// answered; null otherwise. Takes the key table lock.
cJSON* w_reenroll_answer_again(const char* kid, const char* bearer, const char* source, time_t now);
void TEST_w_reenroll_answered_reset(void);
// The secret an answered rotation replaced, while its answer is kept for a retry; empty
// otherwise. The caller wipes it.
std::string w_reenroll_answered_old_secret(const char* kid, time_t now);
