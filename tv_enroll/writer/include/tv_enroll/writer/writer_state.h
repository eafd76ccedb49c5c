// What the key writer reads of the daemon's state, handed in by start-up.
#pragma once
#include <atomic>

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_writer_state_t
{
    // The auth section as read at start: kdb_timeout (seconds a database call may take),
    // purge_delay (seconds a removal waits for its purge) and manager_task_max_pending_deletes
    // (the purge journal's cap, 0 none).
    const enrolld_config_t* config;
    // 1 while the daemon runs; the writer's threads end once the stop path clears it.
    const std::atomic<int>* running;
};

inline const enroll_writer_state_t& enroll_writer_state(void)
{
    return enrolld_state_of<enroll_writer_state_t>();
}
