// The limits record of agent_limits.cpp, filled by portald's configuration reader.
#pragma once
// Per-agent inventory limits that the agent-communication daemon sends to agents.
#include <cstdint>

typedef struct agent_limits_fim_t
{
    int32_t file_limit;
    int32_t registry_key_limit;
    int32_t registry_value_limit;
} agent_limits_fim_t;

typedef struct agent_limits_syscollector_t
{
    int32_t hotfixes_limit;
    int32_t packages_limit;
    int32_t processes_limit;
    int32_t ports_limit;
    int32_t network_iface_limit;
    int32_t network_protocol_limit;
    int32_t network_address_limit;
    int32_t hardware_limit;
    int32_t os_info_limit;
    int32_t users_limit;
    int32_t groups_limit;
    int32_t services_limit;
    int32_t browser_extensions_limit;
} agent_limits_syscollector_t;

typedef struct agent_limits_sca_t
{
    int32_t checks_limit;
} agent_limits_sca_t;

typedef struct agent_limits_t
{
    agent_limits_fim_t fim;
    agent_limits_syscollector_t syscollector;
    agent_limits_sca_t sca;
    bool set;
} agent_limits_t;

void agent_limits_reset(agent_limits_t* limits);
void agent_limits_init(agent_limits_t* limits);
void agent_limits_clear_fim(agent_limits_fim_t* fim);
void agent_limits_clear_syscollector(agent_limits_syscollector_t* syscollector);
void agent_limits_clear_sca(agent_limits_sca_t* sca);
// 1 when any of the seventeen limits differs; 0 when all are equal or either is NULL.
int agent_limits_differ(const agent_limits_t* a, const agent_limits_t* b);
