// RepoRequest and the repository layout rules of an agent's upgrade package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

// Used only when neither the request nor the configuration names a repository; it never resolves.
inline constexpr std::string_view DEFAULT_REPOSITORY_HOST = "packages.kelto-manager.invalid";

struct RepoRequest
{
    std::string version;
    std::string requestedRepository;
    std::string configuredRepository;
    std::string packageType;
    bool useHttp {false};
    bool force {false};
};

struct AgentInfo
{
    std::int32_t agentId {0};
    std::string platform;
    std::string osMajor;
    std::string osMinor;
    std::string arch;
    std::string version;
    std::string packageType;
};

struct PackageTypeResult
{
    UpgradeError error {UpgradeError::Success};
    std::string packageType;
};

struct RepoLayout
{
    std::string directoryUrl;
    std::string fileName;
    std::string versionsUrl;
    std::string packageType;
};

enum class PackageTypeChoice : std::int32_t
{
    AsReported = 0,
    RequestedForced = 1,
    ReportedKept = 2,
    RequestedNoneReported = 3
};

struct RepoLayoutResult
{
    UpgradeError error {UpgradeError::Success};
    RepoLayout layout;
    PackageTypeChoice packageTypeChoice {PackageTypeChoice::AsReported};
};

PackageTypeResult resolvePackageType(const std::string& platform,
                                     const std::string& osMajor,
                                     const std::string& osMinor,
                                     const std::string& arch);
std::string translateArch(const std::string& platform, const std::string& packageType, const std::string& arch);
std::optional<std::string> resolveRepositoryUrl(const RepoRequest& request);
std::optional<std::string> normaliseRepositoryUrl(const std::optional<std::string>& url);
bool isRequestedRepositoryAllowed(const RepoRequest& request);
// Whether a text may go into a URL, a file name or a path: 1 to 64 of letters, digits, ".", "_", "+", "-",
// without "..".
bool isSafePathComponent(std::string_view text);
RepoLayoutResult resolveRepoLayout(const AgentInfo& agent, const RepoRequest& request);

} // namespace job_registry::upgrade
