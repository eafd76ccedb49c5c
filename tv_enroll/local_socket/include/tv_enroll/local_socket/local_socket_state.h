// What the local command socket reads of the daemon's state, handed in by start-up.
#pragma once
#include <atomic>

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_local_socket_state_t
{
    // The auth section as read at start: force and max_agents (the add's rules), worker_node,
    // kdb_timeout and timeout_sec/timeout_usec (seconds and microseconds a client may take).
    const enrolld_config_t* config;
    // 1 while the daemon runs; the socket's threads end once the stop path clears it.
    const std::atomic<int>* running;
};

inline const enroll_local_socket_state_t& enroll_local_socket_state(void)
{
    return enrolld_state_of<enroll_local_socket_state_t>();
}
