// The upgrade routes' answers: the envelope, error texts and per-agent items.
#include "upgradeMessages.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

namespace job_registry::upgrade
{
namespace
{
// Builds the JSON text of the upgrade routes' answers and settles two values for custom packages:
// the file name inside a base directory and the script to run by default. Every answer goes
// through one envelope with an overall error, a data array and a message. The per-agent builders
// put each agent's own error in the array, so an overall Success can still carry failed agents.
// Error texts are looked up by the numeric value of the error.
constexpr std::array<std::string_view, 21> TEXTS {
    "Success",
    "Could not parse message JSON",
    "Required parameters in json message where not found",
    "JSON parameter not recognized",
    "Task manager communication error",
    "",
    "Agent information not found in database",
    "The KPK for this platform is not available",
    "Remote upgrade is not available for this agent version",
    "Direct upgrade to v5.0.0 is not supported. Please upgrade to v4.14.x first",
    "Current agent version is greater or equal",
    "Upgrading an agent to a version higher than the manager requires the force flag",
    "The repository is not reachable",
    "The version of the KPK does not exist in the repository",
    "The KPK file does not exist",
    "The KPK sha1 of the file is not valid",
    "The manager's HTTPS verification_mode is not 'none'; a just-upgraded agent may be unable to reconnect. Use the "
    "force option to proceed anyway.",
    "Upgrade procedure could not start",
    "The agent is below v5.0.0 and the manager's legacy delivery (remote.legacy.enabled) is disabled; the upgrade "
    "task could never be delivered.",
    "The KPK repository of the request is not the one this manager is configured to use; set "
    "<task-manager><kpk_repository> to use another repository or scheme",
    "The KPK file exceeds the maximum size",
};

nlohmann::ordered_json envelope(UpgradeError error, nlohmann::ordered_json data)
{
    nlohmann::ordered_json out;
    // The ordered JSON type keeps insertion order, so these assignments fix the order of the keys
    // in the answer.
    out["error"] = static_cast<std::int32_t>(error);
    out["data"] = std::move(data);
    out["message"] = std::string(errorText(error));
    return out;
}

std::string messageOr(const std::string& message, UpgradeError error)
{
    // A specific message wins; an empty one falls back to the error's standard text.
    return message.empty() ? std::string(errorText(error)) : message;
}
} // namespace

std::string_view errorText(UpgradeError error)
{
    // The error's number is its position in TEXTS, so a new error needs its text at the matching
    // place. Neighbouring literals without a comma between them form one entry. Numbers outside
    // the table give an empty text.
    const auto index = static_cast<std::int32_t>(error);
    return index >= 0 && index < static_cast<std::int32_t>(TEXTS.size()) ? TEXTS[index] : std::string_view {};
}

// For a request refused as a whole: the single item has no agent key and holds the specific
// message, while the envelope shows the standard text for the same error.
std::string buildFailureResponse(UpgradeError error, const std::string& message)
{
    nlohmann::ordered_json item;
    item["error"] = static_cast<std::int32_t>(error);
    item["message"] = messageOr(message, error);
    return envelope(error, nlohmann::ordered_json::array({std::move(item)})).dump();
}

std::string buildResponse(UpgradeError error, const std::vector<AgentOutcome>& outcomes)
{
    auto data = nlohmann::ordered_json::array();
    for (const auto& outcome : outcomes)
    {
        nlohmann::ordered_json item;
        item["error"] = static_cast<std::int32_t>(outcome.error);
        item["message"] = messageOr(outcome.message, outcome.error);
        item["agent"] = outcome.agent;
        data.push_back(std::move(item));
    }
    return envelope(error, std::move(data)).dump();
}

std::string buildUniformResponse(UpgradeError error, const std::vector<std::int32_t>& agents)
{
    std::vector<AgentOutcome> outcomes;
    outcomes.reserve(agents.size());
    for (const auto agent : agents)
    {
        outcomes.push_back({agent, error, {}});
    }
    // The envelope reports Success because the request itself was understood; the shared error
    // sits in each agent's item.
    return buildResponse(UpgradeError::Success, outcomes);
}

UpgradeError resolveCustomKpkPath(const std::string& filePath, const std::string& base, std::string& fileName)
{
    if (filePath.empty())
    {
        return UpgradeError::PackageFileMissing;
    }
    // realpath resolves symbolic links and ".." and fails for a path that does not exist, so the
    // comparison below works on real locations. It allocates the returned buffer, which must be
    // released with free.
    const std::unique_ptr<char, decltype(&std::free)> file(::realpath(filePath.c_str(), nullptr), &std::free);
    const std::unique_ptr<char, decltype(&std::free)> dir(::realpath(base.c_str(), nullptr), &std::free);
    if (!file || !dir)
    {
        return UpgradeError::PackageFileMissing;
    }
    std::string root(dir.get());
    // The closing slash keeps a sibling from matching: with base /var/up, the file /var/up2/a.kpk
    // does not start with /var/up/.
    if (root.empty() || root.back() != '/')
    {
        root += '/';
    }
    const std::string resolved(file.get());
    if (resolved.compare(0, root.size(), root) != 0)
    {
        return UpgradeError::PackageFileMissing;
    }
    const auto rest = resolved.substr(root.size());
    // Only direct children pass: /var/up/a.kpk leaves "a.kpk", while /var/up/x/a.kpk leaves a
    // slash and is refused. The remainder is empty when both paths are the root directory.
    if (rest.empty() || rest.find('/') != std::string::npos)
    {
        return UpgradeError::PackageFileMissing;
    }
    // Written on success only. For a symbolic link this is the name of its target, not of the
    // link.
    fileName = rest;
    return UpgradeError::Success;
}

std::string defaultInstaller(std::string_view platform)
{
    return platform == "windows" ? "upgrade.bat" : "upgrade.sh";
}

} // namespace job_registry::upgrade
