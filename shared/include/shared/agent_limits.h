// The limits record of agent_limits.cpp, filled by portald's configuration reader.
#pragma once
// Per-agent inventory limits that the agent-communication daemon sends to agents.
#include <cstdint>

// Each limit caps the entries of its kind that one agent's module keeps: the internal option
// <module>.<name>, 0..2147483647, default 30000, sent to agents as "<module>": {"<name without _limit>": n}.
// File integrity monitoring.
typedef struct agent_limits_fim_t
{
    int32_t file_limit; // files
    int32_t registry_key_limit; // registry keys
    int32_t registry_value_limit; // registry values
} agent_limits_fim_t;

// System inventory.
typedef struct agent_limits_syscollector_t
{
    int32_t hotfixes_limit; // hotfixes
    int32_t packages_limit; // packages
    int32_t processes_limit; // processes
    int32_t ports_limit; // open ports
    int32_t network_iface_limit; // network interfaces
    int32_t network_protocol_limit; // network protocol entries
    int32_t network_address_limit; // network addresses
    int32_t hardware_limit; // hardware entries
    int32_t os_info_limit; // operating-system entries
    int32_t users_limit; // users
    int32_t groups_limit; // groups
    int32_t services_limit; // services
    int32_t browser_extensions_limit; // browser extensions
} agent_limits_syscollector_t;

// Configuration assessment.
typedef struct agent_limits_sca_t
{
    int32_t checks_limit; // checks
} agent_limits_sca_t;

typedef struct agent_limits_t
{
    agent_limits_fim_t fim; // section "fim"
    agent_limits_syscollector_t syscollector; // section "syscollector"
    agent_limits_sca_t sca; // section "sca"
    bool set; // cleared by the reset; agent_limits_differ does not compare it
} agent_limits_t;

void agent_limits_reset(agent_limits_t* limits);
void agent_limits_init(agent_limits_t* limits);
void agent_limits_clear_fim(agent_limits_fim_t* fim);
void agent_limits_clear_syscollector(agent_limits_syscollector_t* syscollector);
void agent_limits_clear_sca(agent_limits_sca_t* sca);
// 1 when any of the seventeen limits differs; 0 when all are equal or either is NULL.
int agent_limits_differ(const agent_limits_t* a, const agent_limits_t* b);
