// The agent version rules: parsing, order and whether an upgrade is allowed.
#include "versionRules.hpp"

#include <limits>

namespace job_registry::upgrade
{
namespace
{
constexpr std::string_view REMOTE_FLOOR = "v3.0.0";
constexpr std::string_view MAJOR_LINE = "v5.0.0";
constexpr std::string_view STEP_FLOOR = "v4.14.0";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One component off the front of view; a character other than "." ends the reading.
std::int32_t takeVersionComponent(std::string_view& view)
{
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < view.size() && isDigit(view[i]); ++i)
    {
        // Ten digits can pass the 32-bit range: saturate instead of wrapping.
        value = std::min<std::int64_t>(value * 10 + (view[i] - '0'), std::numeric_limits<std::int32_t>::max());
    }
    if (i < view.size() && view[i] == '.')
    {
        view.remove_prefix(i + 1);
    }
    else
    {
        view = {};
    }
    return static_cast<std::int32_t>(value);
}

int order(std::int32_t a, std::int32_t b)
{
    return a > b ? 1 : -1;
}
} // namespace

ParsedVersion parseVersion(std::string_view text)
{
    if (const auto v = text.find('v'); v != std::string_view::npos)
    {
        text.remove_prefix(v + 1);
    }
    ParsedVersion version;
    version.major = takeVersionComponent(text);
    version.minor = takeVersionComponent(text);
    version.patch = takeVersionComponent(text);
    return version;
}

int compareVersions(std::string_view a, std::string_view b, bool withPatch)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (left.major != right.major)
    {
        return order(left.major, right.major);
    }
    if (left.minor != right.minor)
    {
        return order(left.minor, right.minor);
    }
    if (!withPatch || left.patch == right.patch)
    {
        return 0;
    }
    return order(left.patch, right.patch);
}

std::optional<std::string_view> extractVersionText(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    if (const auto v = text.find('v'); v != std::string_view::npos)
    {
        return text.substr(v);
    }
    if (isDigit(text.front()))
    {
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> parseKpkCustomVersion(std::string_view path)
{
    if (path.empty())
    {
        return std::nullopt;
    }
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() <= 1)
    {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
    {
        if (name[i] == '_' && name[i + 1] == 'v')
        {
            const auto end = name.find('_', i + 1);
            if (end == std::string_view::npos)
            {
                return std::nullopt;
            }
            return std::string(name.substr(i + 1, end - i - 1));
        }
    }
    return std::nullopt;
}

UpgradeCheck checkRepositoryUpgrade(std::string_view agentVersion,
                                    std::string_view managerVersion,
                                    std::string_view requestedVersion,
                                    bool force)
{
    UpgradeCheck check;
    const auto agent = extractVersionText(agentVersion);
    if (!agent)
    {
        return check;
    }
    if (compareVersions(*agent, REMOTE_FLOOR, true) < 0)
    {
        check.error = UpgradeError::RemoteUpgradeUnavailable;
        return check;
    }
    const auto v = managerVersion.find('v');
    if (managerVersion.empty() || v == std::string_view::npos)
    {
        return check;
    }
    const auto manager = managerVersion.substr(v);
    check.error = UpgradeError::Success;
    check.version = std::string(requestedVersion.empty() ? manager : requestedVersion);
    if (compareVersions(check.version, MAJOR_LINE, true) >= 0 && compareVersions(*agent, STEP_FLOOR, true) < 0)
    {
        return {UpgradeError::DirectUpgradeUnsupported, {}};
    }
    if (force)
    {
        return check;
    }
    if (compareVersions(*agent, check.version, true) >= 0)
    {
        return {UpgradeError::AlreadyUpToDate, {}};
    }
    if (compareVersions(check.version, manager, true) > 0)
    {
        return {UpgradeError::ForceRequired, {}};
    }
    return check;
}

UpgradeCheck checkCustomUpgrade(std::string_view agentVersion, std::string_view packagePath)
{
    UpgradeCheck check;
    const auto agent = extractVersionText(agentVersion);
    if (!agent)
    {
        return check;
    }
    if (compareVersions(*agent, REMOTE_FLOOR, true) < 0)
    {
        check.error = UpgradeError::RemoteUpgradeUnavailable;
        return check;
    }
    check.error = UpgradeError::Success;
    const auto packageVersion = parseKpkCustomVersion(packagePath);
    if (packageVersion && compareVersions(*packageVersion, MAJOR_LINE, true) >= 0
        && compareVersions(*agent, STEP_FLOOR, true) < 0)
    {
        check.error = UpgradeError::DirectUpgradeUnsupported;
    }
    return check;
}

} // namespace job_registry::upgrade
