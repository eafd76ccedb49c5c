#pragma once
// Re-enrollment slots: at most one credential rotation per agent in flight, and
// a generation counting the rotations that completed since start-up.
#include <cstdint>
#include <ctime>

bool w_reenroll_reserve(const char* id, uint32_t* generation);
uint32_t w_reenroll_generation(const char* id);
void w_reenroll_complete(const char* id);
void w_reenroll_abandon(const char* id);
// Forgets every slot (tests and shutdown).
void w_reenroll_reset(void);

typedef struct cJSON cJSON;

// 0 valid, -2 outside the accepted time window, -1 invalid.
int w_reenroll_check_credential(const char* bearer, const char* kid, const char* stored_secret, time_t now,
                                int max_age, int clock_skew);
// The master's rotation of an agent's key and re-enrollment secret: a new answer object.
cJSON* local_reenroll(const char* kid, const char* bearer, const char* name, const char* ip);
