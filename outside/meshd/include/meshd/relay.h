// meshd_relay_run, the cluster relay stand-in's forwarding of enrollments to the master.
#pragma once
// The relay: each connection to the listening socket carries one cluster-framed
// "sendsync" request {"daemon_name":"enrolld","message":{...}}; the message goes
// to the master's enrollment socket and its answer comes back unchanged. A
// master that cannot be reached is answered with the cluster error word.
#include <atomic>

// Serves until *running is 0 (checked at least once a second); 0, or -1 when
// the socket cannot be bound.
int meshd_relay_run(const char* listen_path, const char* master_auth_path, const std::atomic<int>* running);
