// The rotation slots of reenroll_slots.cpp, for the re-enrollment and the key writer.
#pragma once
// Re-enrollment slots: at most one credential rotation per agent in flight, and
// a generation counting the rotations that completed since start-up.
#include <cstdint>

bool w_reenroll_reserve(const char* id, uint32_t* generation);
uint32_t w_reenroll_generation(const char* id);
void w_reenroll_complete(const char* id);
void w_reenroll_abandon(const char* id);
// Forgets every slot and answered rotation (tests and shutdown).
void TEST_w_reenroll_reset(void);
