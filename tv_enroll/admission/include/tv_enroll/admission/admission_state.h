// What the admission reads of the daemon's state, handed in by start-up.
#pragma once

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_admission_state_t
{
    // The auth section as read at start: force (the replacement rules), max_agents (0 none),
    // use_source_ip and allow_higher_versions (flags of the legacy request).
    const enrolld_config_t* config;
    // The folder of the group directories that a group name must name.
    const char* (*shared_dir)(void);
};

inline const enroll_admission_state_t& enroll_admission_state(void)
{
    return enrolld_state_of<enroll_admission_state_t>();
}
