// The rotation calls of the reenroll_*.cpp sources, for the local dispatch and start-up.
#pragma once
// Re-enrollment slots: at most one credential rotation per agent in flight, and
// a generation counting the rotations that completed since start-up.
#include <cstdint>
#include <ctime>
#include <string>

bool w_reenroll_reserve(const char* id, uint32_t* generation);
uint32_t w_reenroll_generation(const char* id);
void w_reenroll_complete(const char* id);
void w_reenroll_abandon(const char* id);
// Forgets every slot and answered rotation (tests and shutdown).
void TEST_w_reenroll_reset(void);

typedef struct cJSON cJSON;

// 0 valid, -2 outside the accepted time window, -1 invalid.
int w_reenroll_check_credential(const char* bearer, const char* kid, const char* stored_secret, time_t now,
                                int max_age, int clock_skew);
// "reenroll_key": the key derived from the agent's secret, which its bearers are signed with.
cJSON* local_reenroll_key(const cJSON* arguments);
// The master's rotation of an agent's key and re-enrollment secret: a new answer object.
cJSON* local_reenroll(const char* kid, const char* bearer, const char* name, const char* ip, const char* source);

// Rotations whose answer may have been lost: after a rotation was answered, the
// same request (the same bearer from the same source, still inside its time
// window against the secret it was made with) is answered again with the
// credentials it was given while they are still the agent's, also after a
// restart. Any other request meets the rotated secret.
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
