// The per-agent inventory limits the agent-communication daemon sends to agents,
// held in its configuration.
#include <shared/agent_limits.h>

#include <cstring>

void agent_limits_clear_fim(agent_limits_fim_t* fim)
{
    if (fim)
    {
        memset(fim, 0, sizeof(*fim));
    }
}

void agent_limits_clear_syscollector(agent_limits_syscollector_t* syscollector)
{
    if (syscollector)
    {
        memset(syscollector, 0, sizeof(*syscollector));
    }
}

void agent_limits_clear_sca(agent_limits_sca_t* sca)
{
    if (sca)
    {
        memset(sca, 0, sizeof(*sca));
    }
}

void agent_limits_reset(agent_limits_t* limits)
{
    if (limits)
    {
        agent_limits_clear_fim(&limits->fim);
        agent_limits_clear_syscollector(&limits->syscollector);
        agent_limits_clear_sca(&limits->sca);
        limits->set = false;
    }
}

void agent_limits_init(agent_limits_t* limits)
{
    agent_limits_reset(limits);
}

int agent_limits_differ(const agent_limits_t* a, const agent_limits_t* b)
{
    if (a == nullptr || b == nullptr)
    {
        return 0;
    }
    // The groups hold only 32-bit fields, so their bytes compare exactly.
    return memcmp(&a->fim, &b->fim, sizeof(a->fim)) != 0 ||
                   memcmp(&a->syscollector, &b->syscollector, sizeof(a->syscollector)) != 0 ||
                   memcmp(&a->sca, &b->sca, sizeof(a->sca)) != 0
               ? 1
               : 0;
}
