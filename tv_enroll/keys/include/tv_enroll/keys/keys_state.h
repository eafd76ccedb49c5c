// What the key table part reads of the daemon's state, handed in by start-up.
#pragma once

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_keys_state_t
{
    // The auth section as read at start: kdb_timeout (seconds a database call may take).
    const enrolld_config_t* config;
};

inline const enroll_keys_state_t& enroll_keys_state(void)
{
    return enrolld_state_of<enroll_keys_state_t>();
}
