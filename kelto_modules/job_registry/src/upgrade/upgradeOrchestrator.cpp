// UpgradeOrchestrator: agents looked up, checked, packages fetched, tasks stored.
#include "upgradeOrchestrator.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include <job_registry/taskId.hpp>

#include "moduleLogFns.hpp"
#include "repoLayout.hpp"
#include "versionRules.hpp"

namespace job_registry::upgrade
{
namespace
{
constexpr const char* TASK_TYPE = "remote_upgrade";

std::vector<AgentOutcome> everyAgent(const std::vector<std::int32_t>& agents, UpgradeError error)
{
    std::vector<AgentOutcome> outcomes;
    outcomes.reserve(agents.size());
    for (const auto agent : agents)
    {
        outcomes.push_back({agent, error, {}});
    }
    return outcomes;
}

std::vector<UpgradeOrchestrator::Candidate> candidatesFor(const std::vector<std::int32_t>& agents)
{
    std::vector<UpgradeOrchestrator::Candidate> candidates(agents.size());
    for (std::size_t i = 0; i < agents.size(); ++i)
    {
        candidates[i].agentId = agents[i];
    }
    return candidates;
}
} // namespace

std::string canonicalAgentId(std::int32_t id)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%03d", id);
    return text;
}

UpgradeOrchestrator::UpgradeOrchestrator(host::IHostOps& ops,
                                         storage::ITaskStore& store,
                                         cache::PendingCache& pendingCache,
                                         KpkCache& packages,
                                         VersionsCache& versions,
                                         Options options)
    : m_ops(ops)
    , m_store(store)
    , m_pendingCache(pendingCache)
    , m_packages(packages)
    , m_versions(versions)
    , m_options(std::move(options))
{
    if (!m_options.upgradeDirectory.empty() && m_options.upgradeDirectory.back() != '/')
    {
        m_options.upgradeDirectory += '/';
    }
}

std::optional<nlohmann::json> UpgradeOrchestrator::lookUp(Candidate& candidate, std::int32_t& failures, const StopToken& stop)
{
    if (stop.stopRequested())
    {
        candidate.error = UpgradeError::CommunicationError;
        return std::nullopt;
    }
    if (failures >= m_options.maxLookupFailures)
    {
        candidate.error = UpgradeError::AgentNotFound;
        return std::nullopt;
    }
    const auto document = m_ops.agentInfo(candidate.agentId);
    if (!document)
    {
        candidate.error = UpgradeError::AgentNotFound;
        ++failures;
        return std::nullopt;
    }
    failures = 0;
    const auto* row = host::agentRow(*document);
    if (row == nullptr || !row->is_object())
    {
        candidate.error = UpgradeError::AgentNotFound;
        return std::nullopt;
    }
    return *row;
}

std::vector<AgentOutcome> UpgradeOrchestrator::process(const UpgradeRequest& request,
                                                       const PortaldSettings& settings,
                                                       const StopToken& stop)
{
    if (static_cast<std::int64_t>(request.agents.size()) > m_options.maxAgents)
    {
        return everyAgent(request.agents, UpgradeError::MissingParameter);
    }
    auto candidates = candidatesFor(request.agents);
    resolve(request, settings, candidates, stop);
    materialise(candidates, stop);
    std::vector<AgentOutcome> outcomes;
    persist(candidates, request.request_time, outcomes);
    return outcomes;
}

void UpgradeOrchestrator::resolve(const UpgradeRequest& request,
                                  const PortaldSettings& settings,
                                  std::vector<Candidate>& candidates,
                                  const StopToken& stop)
{
    std::int32_t failures = 0;
    bool repositoryWarned = false;
    for (auto& candidate : candidates)
    {
        const auto row = lookUp(candidate, failures, stop);
        if (!row)
        {
            continue;
        }
        AgentInfo agent;
        agent.agentId = candidate.agentId;
        agent.platform = host::agentField(*row, "os_platform");
        agent.osMajor = host::agentField(*row, "os_major");
        agent.osMinor = host::agentField(*row, "os_minor");
        agent.arch = host::agentField(*row, "os_arch");
        agent.version = host::agentField(*row, "version");
        const auto type = resolvePackageType(agent.platform, agent.osMajor, agent.osMinor, agent.arch);
        if (type.error != UpgradeError::Success)
        {
            candidate.error = type.error;
            continue;
        }
        agent.packageType = type.packageType;
        const auto check =
            checkRepositoryUpgrade(agent.version, m_options.managerVersion, request.version, request.force_upgrade);
        if (check.error != UpgradeError::Success)
        {
            candidate.error = check.error;
            continue;
        }
        const auto delivery = checkPortaldDelivery(agent.version, check.version, request.force_upgrade, settings);
        if (delivery.error != UpgradeError::Success)
        {
            candidate.error = delivery.error;
            continue;
        }
        if (delivery.acceptedRisk)
        {
            Log::warning(upgradeLogFn(),
                         "Agent %d: upgrading to '%s' while portald's HTTPS verification_mode is not 'none'; the agent "
                         "may be unable to reconnect afterward. Proceeding because 'force' was set (accepted risk).",
                         KELTO_LOG_SITE,
                         candidate.agentId,
                         check.version.c_str());
        }
        RepoRequest repo;
        repo.version = check.version;
        repo.requestedRepository = request.kpk_repo;
        repo.configuredRepository = m_options.kpkRepository;
        repo.packageType = request.package_type;
        repo.useHttp = request.use_http;
        repo.force = request.force_upgrade;
        const auto layout = resolveRepoLayout(agent, repo);
        if (layout.error == UpgradeError::RepositoryNotAllowed)
        {
            if (!repositoryWarned)
            {
                Log::warning(upgradeLogFn(),
                             "The upgrade request names a KPK repository, or asks for a scheme, other than the one this "
                             "manager uses. Set <task-manager><kpk_repository> to use another repository or scheme.",
                             KELTO_LOG_SITE);
                repositoryWarned = true;
            }
            candidate.error = layout.error;
            continue;
        }
        if (layout.error != UpgradeError::Success)
        {
            candidate.error = layout.error;
            continue;
        }
        switch (layout.packageTypeChoice)
        {
            case PackageTypeChoice::RequestedForced:
                Log::debug(upgradeLogFn(),
                           "Agent %d (%s): using the requested package type '%s' over the reported one, because "
                           "'force' was set.",
                           KELTO_LOG_SITE,
                           candidate.agentId,
                           agent.platform.c_str(),
                           layout.layout.packageType.c_str());
                break;
            case PackageTypeChoice::ReportedKept:
                Log::warning(upgradeLogFn(),
                             "Agent %d (%s): the requested package type does not match the one the agent reports; "
                             "using the agent's. Set 'force' to override.",
                             KELTO_LOG_SITE,
                             candidate.agentId,
                             agent.platform.c_str());
                break;
            case PackageTypeChoice::RequestedNoneReported:
                Log::debug(upgradeLogFn(),
                           "Agent %d (%s): no package type reported; using the requested '%s'.",
                           KELTO_LOG_SITE,
                           candidate.agentId,
                           agent.platform.c_str(),
                           layout.layout.packageType.c_str());
                break;
            case PackageTypeChoice::AsReported: break;
        }
        candidate.packageKey = layout.layout.fileName;
        candidate.packageUrl = layout.layout.directoryUrl + layout.layout.fileName;
        candidate.packageFile = layout.layout.fileName;
        candidate.version = check.version;
        candidate.versionsUrl = layout.layout.versionsUrl;
        candidate.installer = defaultInstaller(agent.platform);
    }
}

void UpgradeOrchestrator::materialise(std::vector<Candidate>& candidates, const StopToken& stop)
{
    std::map<std::string, std::vector<Candidate*>> groups;
    for (auto& candidate : candidates)
    {
        if (candidate.error == UpgradeError::Success && !candidate.packageKey.empty())
        {
            groups[candidate.packageKey].push_back(&candidate);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.batchDeadline);
    const auto setAll = [](std::vector<Candidate*>& group, UpgradeError error)
    {
        for (auto* candidate : group)
        {
            candidate->error = error;
        }
    };
    for (auto& [key, group] : groups)
    {
        if (stop.stopRequested())
        {
            setAll(group, UpgradeError::CommunicationError);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            setAll(group, UpgradeError::RepositoryUnreachable);
            continue;
        }
        const auto& first = *group.front();
        const auto lookup = m_versions.get(first.versionsUrl);
        if (lookup.error != UpgradeError::Success)
        {
            setAll(group, lookup.error);
            continue;
        }
        const auto listed = findSha1(lookup.entries, first.version);
        if (!listed)
        {
            setAll(group, UpgradeError::VersionNotFound);
            continue;
        }
        // The task carries the SHA-1 of the verified file, whichever digest the versions file lists.
        std::string verifiedSha1;
        const auto result = m_packages.ensure({first.packageUrl, first.packageFile, *listed, deadline}, stop, &verifiedSha1);
        for (auto* candidate : group)
        {
            candidate->error = result;
            candidate->sha1 = result == UpgradeError::Success ? verifiedSha1 : *listed;
        }
    }
}

std::vector<AgentOutcome> UpgradeOrchestrator::process(const UpgradeCustomRequest& request,
                                                       const PortaldSettings& settings,
                                                       const StopToken& stop)
{
    if (static_cast<std::int64_t>(request.agents.size()) > m_options.maxAgents)
    {
        return everyAgent(request.agents, UpgradeError::MissingParameter);
    }
    std::string fileName;
    std::string sha1;
    auto packageError = resolveCustomKpkPath(request.file_path, m_options.upgradeDirectory, fileName);
    if (packageError == UpgradeError::Success)
    {
        packageError = m_packages.verifyLocal(fileName, sha1);
    }
    auto candidates = candidatesFor(request.agents);
    std::int32_t failures = 0;
    for (auto& candidate : candidates)
    {
        candidate.packageFile = fileName;
        candidate.sha1 = sha1;
        const auto row = lookUp(candidate, failures, stop);
        if (!row)
        {
            continue;
        }
        const auto platform = host::agentField(*row, "os_platform");
        const auto version = host::agentField(*row, "version");
        const auto check = checkCustomUpgrade(version, request.file_path);
        if (check.error != UpgradeError::Success)
        {
            candidate.error = check.error;
            continue;
        }
        const auto delivery = checkPortaldDelivery(version, "v5.0.0", false, settings);
        if (delivery.error != UpgradeError::Success)
        {
            candidate.error = delivery.error;
            continue;
        }
        candidate.error = packageError;
        candidate.installer = request.installer.empty() ? defaultInstaller(platform) : request.installer;
    }
    std::vector<AgentOutcome> outcomes;
    persist(candidates, request.request_time, outcomes);
    return outcomes;
}

void UpgradeOrchestrator::persist(const std::vector<Candidate>& candidates,
                                  std::int64_t requestTime,
                                  std::vector<AgentOutcome>& outcomes)
{
    std::vector<AgentTask> tasks;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        const auto& candidate = candidates[i];
        if (candidate.error != UpgradeError::Success)
        {
            continue;
        }
        const auto agentId = canonicalAgentId(candidate.agentId);
        const nlohmann::json payload {{"installer", candidate.installer},
                                      {"kpk_file", candidate.packageFile},
                                      {"kpk_sha1", candidate.sha1},
                                      {"kpk_version", candidate.version}};
        tasks.push_back(
            {taskId::forAgentTask("", agentId, TASK_TYPE, requestTime), agentId, TASK_TYPE, payload.dump(), requestTime});
        owners.push_back(i);
    }
    std::vector<bool> stored;
    if (!tasks.empty())
    {
        try
        {
            stored = m_store.createAgentTasks(tasks);
        }
        catch (const std::exception& e)
        {
            Log::error(upgradeLogFn(), "Could not store the upgrade tasks: %s", KELTO_LOG_SITE, e.what());
            stored.clear();
        }
        // After the store call: a poll between the two must not mark the agent empty over its new task.
        for (const auto& task : tasks)
        {
            m_pendingCache.invalidate(task.agentId);
        }
    }
    for (const auto& candidate : candidates)
    {
        outcomes.push_back({candidate.agentId, candidate.error, {}});
    }
    for (std::size_t t = 0; t < tasks.size(); ++t)
    {
        if (t >= stored.size() || !stored[t])
        {
            outcomes[owners[t]].error = UpgradeError::CommunicationError;
        }
    }
}

} // namespace job_registry::upgrade
