// What the token part reads of the daemon's state, handed in by start-up.
#pragma once

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_tokens_state_t
{
    // The auth section as read at start: worker_node (1 on a worker, which mints no token).
    const enrolld_config_t* config;
};

inline const enroll_tokens_state_t& enroll_tokens_state(void)
{
    return enrolld_state_of<enroll_tokens_state_t>();
}
