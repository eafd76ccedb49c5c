// Version checks and comparison for the control handler's start-up answer and the
// enrollment endpoint.
#include <portald/control/version.hpp>

#include <regex>
#include <stdexcept>

namespace portald::control
{

// The length is checked before the match, so the pattern runs on at most 64 characters. One to
// four numeric parts pass: "v5" and "5.0.0-rc.1" do, "x5" and "5.0.0; drop" do not.
bool isValidVersion(const std::string& version)
{
    if (version.empty() || version.size() > 64)
    {
        return false;
    }
    static const std::regex versionRegex(R"(^[vV]?\d+(\.\d+){0,3}([+\-][A-Za-z0-9.\-]+)?$)");
    return std::regex_match(version, versionRegex);
}

std::string canonicalVersion(const std::string& version)
{
    if (version.empty())
    {
        return version;
    }
    if (version[0] == 'V')
    {
        return "v" + version.substr(1);
    }
    if (version[0] >= '0' && version[0] <= '9')
    {
        return "v" + version;
    }
    return version;
}

// Reads up to four dot-separated numbers after an optional v, with any "+" or "-" suffix cut off:
// "v5.1.0-rc1" becomes 5, 1, 0. Parts that are not reached keep the values VersionParts starts
// with.
VersionParts parseVersionParts(const std::string& version)
{
    VersionParts parts;
    std::string text = version;
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
    {
        text.erase(0, 1);
    }
    text = text.substr(0, text.find_first_of("+-"));
    if (text.empty())
    {
        return parts;
    }
    std::int32_t* const targets[] = {&parts.major, &parts.minor, &parts.patch, &parts.fourth};
    std::size_t start = 0;
    for (auto* target : targets)
    {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        try
        {
            *target = std::stoi(piece);
        }
        catch (const std::logic_error&)
        {
            // std::stoi reports both a piece without digits and a number out of range as a
            // logic_error; the parts read before it are kept.
            break;
        }
        if (dot == std::string::npos)
        {
            break;
        }
        start = dot + 1;
    }
    return parts;
}

// Patch and fourth parts are ignored: against a v5.0.0 manager, 5.0.9 is not newer but 5.1.0 is.
bool isNewerVersion(const std::string& agentVersion, const std::string& managerVersion)
{
    const auto agent = parseVersionParts(agentVersion);
    const auto manager = parseVersionParts(managerVersion);
    return agent.major > manager.major || (agent.major == manager.major && agent.minor > manager.minor);
}

} // namespace portald::control
