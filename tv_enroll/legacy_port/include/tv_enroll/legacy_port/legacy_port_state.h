// What the legacy enrollment port reads of the daemon's state, handed in by start-up.
#pragma once
#include <atomic>

#include <config/enrolld_config.h>
#include <tv_enroll/basics/handed_in.h>

struct enroll_legacy_port_state_t
{
    // The auth section as read at start: the port and its options (ipv6, ciphers, the TLS
    // files, ssl_verify_host, use_password, time-outs, max_connections_per_source), worker_node.
    const enrolld_config_t* config;
    // 1 while the daemon runs; the port's threads end once it is cleared, and the port clears
    // it when it cannot go on.
    std::atomic<int>* running;
    // The read end of the stop pipe (a descriptor, -1 before start-up opens it): readable once
    // a stop is asked for, so that the port's loop wakes.
    const int* stop_fd;
};

inline const enroll_legacy_port_state_t& enroll_legacy_port_state(void)
{
    return enrolld_state_of<enroll_legacy_port_state_t>();
}
