// What the answer stores reads of the daemon's state, handed in by start-up.
#pragma once

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_answers_state_t
{
    // The auth section as read at start: jwt_max_age and jwt_clock_skew (seconds), which
    // bound how long an answer may be asked for again.
    const enrolld_config_t* config;
};

inline const enroll_answers_state_t& enroll_answers_state(void)
{
    return enrolld_state_of<enroll_answers_state_t>();
}

// Seconds an answered rotation or enrollment may be asked for again by its
// requester: past them no bearer made before the answer passes any more.
inline long enrolld_retry_window(void)
{
    const enrolld_config_t* config = enroll_answers_state().config;
    return config->jwt_max_age + 2L * config->jwt_clock_skew + 1;
}
