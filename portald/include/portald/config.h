// The configuration reader of config.cpp, called by start-up, the module record and
// config_test.
#pragma once
// Reading the daemon's configuration: the per-agent limits, the internal options,
// the remote and global sections of the configuration file and the cluster names.
#include <config/remote_config.h>
#include <shared/agent_limits.h>

extern agent_limits_t portald_agent_limits;

// 1 on success, -1 on a configuration error (logged).
int PortaldConfig(const char* config_path, remote_config_t* remote);
