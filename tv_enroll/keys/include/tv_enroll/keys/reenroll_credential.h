// The re-enrollment credential check of reenroll_credential.cpp, for the rotation and its answers.
#pragma once
#include <ctime>

// 0 valid, -2 outside the accepted time window, -1 invalid.
int w_reenroll_check_credential(const char* bearer, const char* kid, const char* stored_secret, time_t now,
                                int max_age, int clock_skew);
