// UpgradeOrchestrator, an admitted upgrade request turned into tasks and outcomes per agent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <job_registry/hostOps.hpp>
#include <job_registry/iTaskStore.hpp>
#include <job_registry/pendingCache.hpp>
#include <kelto_paths/kelto_paths.h>

#include "kpkCache.hpp"
#include "portaldDelivery.hpp"
#include "upgradeMessages.hpp"
#include "versionsCache.hpp"

namespace job_registry::upgrade
{

// Turns one admitted upgrade request into an outcome per agent and a remote_upgrade task per admitted agent.
class UpgradeOrchestrator
{
public:
    struct Options
    {
        std::string kpkRepository;
        std::string managerVersion;
        std::string upgradeDirectory {KELTO_UPGRADE_DIR "/"};
        std::int64_t batchDeadline {180};
        std::int64_t maxAgents {500};
        std::int32_t maxLookupFailures {5};
    };

    struct Candidate
    {
        std::int32_t agentId {0};
        UpgradeError error {UpgradeError::Success};
        std::string packageKey;
        std::string packageUrl;
        std::string packageFile;
        std::string version;
        std::string sha1;
        std::string versionsUrl;
        std::string installer;
    };

    UpgradeOrchestrator(host::IHostOps& ops,
                        storage::ITaskStore& store,
                        cache::PendingCache& pendingCache,
                        KpkCache& packages,
                        VersionsCache& versions,
                        Options options);

    std::vector<AgentOutcome> process(const UpgradeRequest& request, const PortaldSettings& settings, const StopToken& stop);
    std::vector<AgentOutcome> process(const UpgradeCustomRequest& request,
                                      const PortaldSettings& settings,
                                      const StopToken& stop);

private:
    // The agent's registry row, or nothing with the candidate's error set; counts consecutive empty look-ups.
    std::optional<nlohmann::json> lookUp(Candidate& candidate, std::int32_t& failures, const StopToken& stop);
    void resolve(const UpgradeRequest& request,
                 const PortaldSettings& settings,
                 std::vector<Candidate>& candidates,
                 const StopToken& stop);
    void materialise(std::vector<Candidate>& candidates, const StopToken& stop);
    void persist(const std::vector<Candidate>& candidates, std::int64_t requestTime, std::vector<AgentOutcome>& outcomes);

    host::IHostOps& m_ops;
    storage::ITaskStore& m_store;
    cache::PendingCache& m_pendingCache;
    KpkCache& m_packages;
    VersionsCache& m_versions;
    Options m_options;
};

// The agent id as stored in agent tasks: decimal, zero-padded to three characters.
std::string canonicalAgentId(std::int32_t id);

} // namespace job_registry::upgrade
