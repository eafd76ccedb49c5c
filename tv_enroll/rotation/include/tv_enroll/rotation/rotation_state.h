// What the re-enrollment reads of the daemon's state, handed in by start-up.
#pragma once

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_rotation_state_t
{
    // The auth section as read at start: worker_node (1 on a worker, which rotates nothing) and
    // jwt_max_age and jwt_clock_skew (seconds a bearer stays valid around its time).
    const enrolld_config_t* config;
};

inline const enroll_rotation_state_t& enroll_rotation_state(void)
{
    return enrolld_state_of<enroll_rotation_state_t>();
}
