// The repository layout: package type, name and URL of an agent's upgrade, safe texts only.
#include "repoLayout.hpp"

#include <algorithm>
#include <array>

#include "versionRules.hpp"

namespace job_registry::upgrade
{
namespace
{
constexpr std::array<std::string_view, 5> UNSUPPORTED {"solaris", "sunos", "aix", "hp-ux", "bsd"};
constexpr std::array<std::string_view, 2> ROLLING {"opensuse-tumbleweed", "arch"};
constexpr std::array<std::string_view, 2> DEB {"debian", "ubuntu"};
constexpr std::array<std::string_view, 12> RPM {"amzn",
                                                "centos",
                                                "fedora",
                                                "ol",
                                                "opensuse",
                                                "opensuse-leap",
                                                "opensuse-tumbleweed",
                                                "rhel",
                                                "sles",
                                                "suse",
                                                "rocky",
                                                "almalinux"};
constexpr std::size_t MAX_COMPONENT = 64;

template<std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool below(const std::string& version, std::string_view floor)
{
    return compareVersions(version, floor, true) < 0;
}

// A non-empty agent field that reaches the layout must be a safe component; empty ones keep their own rules.
bool agentFieldsSafe(std::initializer_list<const std::string*> fields)
{
    return std::all_of(
        fields.begin(), fields.end(), [](const std::string* field) { return field->empty() || isSafePathComponent(*field); });
}
} // namespace

bool isSafePathComponent(std::string_view text)
{
    if (text.empty() || text.size() > MAX_COMPONENT || text.find("..") != std::string_view::npos)
    {
        return false;
    }
    return std::all_of(text.begin(),
                       text.end(),
                       [](char c)
                       {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                                  || c == '_' || c == '+' || c == '-';
                       });
}

PackageTypeResult resolvePackageType(const std::string& platform,
                                     const std::string& osMajor,
                                     const std::string& osMinor,
                                     const std::string& arch)
{
    if (platform.empty())
    {
        return {UpgradeError::AgentNotFound, {}};
    }
    if (listed(UNSUPPORTED, platform))
    {
        return {UpgradeError::PackageUnavailable, {}};
    }
    if (platform == "windows")
    {
        return {UpgradeError::Success, "msi"};
    }
    if (platform == "darwin")
    {
        return arch.empty() ? PackageTypeResult {UpgradeError::AgentNotFound, {}}
                            : PackageTypeResult {UpgradeError::Success, "pkg"};
    }
    if (arch.empty())
    {
        return {UpgradeError::AgentNotFound, {}};
    }
    if (osMajor.empty() || (platform == "ubuntu" && osMinor.empty()))
    {
        if (!listed(ROLLING, platform))
        {
            return {UpgradeError::AgentNotFound, {}};
        }
    }
    else if (((platform == "centos" || platform == "rhel" || platform == "ol") && osMajor == "5")
             || ((platform == "sles" || platform == "suse") && osMajor == "11"))
    {
        return {UpgradeError::PackageUnavailable, {}};
    }
    if (listed(DEB, platform))
    {
        return {UpgradeError::Success, "deb"};
    }
    if (listed(RPM, platform))
    {
        return {UpgradeError::Success, "rpm"};
    }
    return {UpgradeError::Success, {}};
}

std::string translateArch(const std::string& platform, const std::string& packageType, const std::string& arch)
{
    if (platform == "darwin")
    {
        if (packageType == "pkg" && arch == "x86_64")
        {
            return "intel64";
        }
        if (packageType == "pkg" && arch == "aarch64")
        {
            return "arm64";
        }
        return arch;
    }
    if (packageType == "deb" && arch == "x86_64")
    {
        return "amd64";
    }
    if (packageType == "deb" && arch == "aarch64")
    {
        return "arm64";
    }
    return arch;
}

std::optional<std::string> resolveRepositoryUrl(const RepoRequest& request)
{
    std::string base;
    if (!request.requestedRepository.empty())
    {
        base = request.requestedRepository;
    }
    else if (!request.configuredRepository.empty())
    {
        base = request.configuredRepository;
    }
    else if (below(request.version, "v4.0.0"))
    {
        base = std::string(DEFAULT_REPOSITORY_HOST) + "/kpk/";
    }
    else
    {
        std::string_view version = request.version;
        if (!version.empty() && version.front() == 'v')
        {
            version.remove_prefix(1);
        }
        std::int64_t major = 0;
        std::size_t digits = 0;
        for (; digits < version.size() && version[digits] >= '0' && version[digits] <= '9'; ++digits)
        {
            if (major <= 999999)
            {
                major = major * 10 + (version[digits] - '0');
            }
        }
        if (digits == 0)
        {
            return std::nullopt;
        }
        base = std::string(DEFAULT_REPOSITORY_HOST) + "/" + std::to_string(major) + ".x/kpk/";
    }
    // The scheme is looked for in any letter case, so "HTTPS://host" keeps its own instead of gaining a second.
    std::string lowered = base;
    std::transform(lowered.begin(),
                   lowered.end(),
                   lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lowered.find("http://") == std::string::npos && lowered.find("https://") == std::string::npos)
    {
        base = (request.useHttp ? "http://" : "https://") + base;
    }
    if (base.back() != '/')
    {
        base += '/';
    }
    return base;
}

std::optional<std::string> normaliseRepositoryUrl(const std::optional<std::string>& url)
{
    if (!url)
    {
        return std::nullopt;
    }
    auto out = *url;
    const auto scheme = out.find("://");
    const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const auto pathStart = std::min(out.find('/', std::min(hostStart, out.size())), out.size());
    std::transform(out.begin(),
                   out.begin() + static_cast<std::ptrdiff_t>(pathStart),
                   out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool isRequestedRepositoryAllowed(const RepoRequest& request)
{
    if (request.requestedRepository.empty() && !request.useHttp)
    {
        return true;
    }
    const auto requested = normaliseRepositoryUrl(resolveRepositoryUrl(request));
    if (!requested)
    {
        return false;
    }
    auto plain = request;
    plain.requestedRepository.clear();
    plain.useHttp = false;
    const auto own = normaliseRepositoryUrl(resolveRepositoryUrl(plain));
    // Asking for plain http is met only by a repository configured over http; an https one would ignore the wish.
    if (request.useHttp && (!own || own->rfind("http://", 0) != 0))
    {
        return false;
    }
    return own && *own == *requested;
}

RepoLayoutResult resolveRepoLayout(const AgentInfo& agent, const RepoRequest& request)
{
    RepoLayoutResult result;
    // The version goes into URLs and file names under the upgrade directory.
    if (request.version.empty() || !isSafePathComponent(request.version))
    {
        result.error = UpgradeError::VersionNotFound;
        return result;
    }
    if (!isRequestedRepositoryAllowed(request))
    {
        result.error = UpgradeError::RepositoryNotAllowed;
        return result;
    }
    const auto base = resolveRepositoryUrl(request);
    if (!base)
    {
        result.error = UpgradeError::VersionNotFound;
        return result;
    }
    auto type = agent.packageType;
    const auto& version = request.version;
    auto& layout = result.layout;
    if (agent.platform == "windows")
    {
        layout.directoryUrl = *base + "windows/";
        layout.fileName = "kelto_agent_" + version + "_windows.kpk";
    }
    else if (agent.platform == "darwin")
    {
        if (!agentFieldsSafe({&agent.arch, &type}))
        {
            result.error = UpgradeError::PackageUnavailable;
            return result;
        }
        if (below(version, "v4.9.0"))
        {
            layout.directoryUrl = *base + "macos/" + agent.arch + "/" + type + "/";
            layout.fileName = "kelto_agent_" + version + "_macos_" + agent.arch + ".kpk";
        }
        else
        {
            const auto arch = translateArch("darwin", type, agent.arch);
            layout.directoryUrl = *base + "macos/" + type + "/" + arch + "/";
            layout.fileName = "kelto_agent_" + version + "_macos_" + arch + "." + type + ".kpk";
        }
    }
    else if (below(version, "v3.4.0"))
    {
        if (!agentFieldsSafe({&agent.platform, &agent.osMajor, &agent.osMinor, &agent.arch}))
        {
            result.error = UpgradeError::PackageUnavailable;
            return result;
        }
        const auto& platform = agent.platform;
        const auto release = platform == "ubuntu" ? agent.osMajor + "." + agent.osMinor : agent.osMajor;
        layout.directoryUrl = *base + platform + "/" + release + "/" + agent.arch + "/";
        layout.fileName = "kelto_agent_" + version + "_" + platform + "_" + release + "_" + agent.arch + ".kpk";
    }
    else if (below(version, "v4.9.0"))
    {
        if (!agentFieldsSafe({&agent.arch}))
        {
            result.error = UpgradeError::PackageUnavailable;
            return result;
        }
        layout.directoryUrl = *base + "linux/" + agent.arch + "/";
        layout.fileName = "kelto_agent_" + version + "_linux_" + agent.arch + ".kpk";
    }
    else
    {
        const auto& requested = request.packageType;
        if (requested.empty() && type.empty())
        {
            result.error = UpgradeError::PackageUnavailable;
            return result;
        }
        if (type.empty())
        {
            type = requested;
            result.packageTypeChoice = PackageTypeChoice::RequestedNoneReported;
        }
        else if (!requested.empty() && requested != type)
        {
            if (request.force)
            {
                type = requested;
                result.packageTypeChoice = PackageTypeChoice::RequestedForced;
            }
            else
            {
                result.packageTypeChoice = PackageTypeChoice::ReportedKept;
            }
        }
        if (!agentFieldsSafe({&agent.arch, &type}))
        {
            result.error = UpgradeError::PackageUnavailable;
            result.layout = {};
            return result;
        }
        const auto arch = translateArch(agent.platform, type, agent.arch);
        layout.directoryUrl = *base + "linux/" + type + "/" + arch + "/";
        layout.fileName = "kelto_agent_" + version + "_linux_" + arch + "." + type + ".kpk";
    }
    layout.versionsUrl = layout.directoryUrl + "versions";
    layout.packageType = type;
    return result;
}

} // namespace job_registry::upgrade
