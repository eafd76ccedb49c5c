// Loads and validates the manager configuration and reads its sections, log format
// and cluster names from the held document.
#include <mconf/mconf.hpp>

#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include <rapidjson/document.h>

#include <manager_config/manager_config.hpp>

namespace mconf
{
namespace
{
// Set during start-up before any worker exists and only read afterwards.
std::unique_ptr<manager_config::Document>& held()
{
    static std::unique_ptr<manager_config::Document> document;
    return document;
}

// The section parsed into `out`; false when absent or not an object.
bool sectionObject(const std::string& name, rapidjson::Document& out)
{
    auto text = getSection(name);
    if (text.empty())
    {
        return false;
    }
    out.Parse(text.data(), text.size());
    return !out.HasParseError() && out.IsObject();
}

std::string stringMember(const rapidjson::Value& object, const char* name)
{
    auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
    {
        return {};
    }
    return {member->value.GetString(), member->value.GetStringLength()};
}
} // namespace

std::filesystem::path defaultConfigPath()
{
    return manager_config::defaultConfigPath();
}

void load(const std::filesystem::path& home, const std::filesystem::path& configPath)
{
    auto loaded = manager_config::loadDocument(configPath, {false, home});
    if (auto* error = std::get_if<manager_config::Error>(&loaded))
    {
        throw std::runtime_error(error->toString());
    }
    held() = std::make_unique<manager_config::Document>(std::move(std::get<manager_config::Document>(loaded)));
}

std::optional<std::string> validate(const std::filesystem::path& home, const std::filesystem::path& configPath)
{
    if (auto error = manager_config::load(configPath, {true, home}))
    {
        return error->toString();
    }
    return std::nullopt;
}

bool isLoaded()
{
    return held() != nullptr;
}

std::string getSection(const std::string& name)
{
    return isLoaded() ? manager_config::getString(*held(), name) : std::string();
}

LogFormat getLogFormat()
{
    rapidjson::Document section;
    if (!sectionObject("logging", section))
    {
        return {};
    }
    auto formats = section.FindMember("log_format");
    // Against a const end: two member iterators make rapidjson's == ambiguous in C++20.
    if (formats == std::as_const(section).MemberEnd() || !formats->value.IsArray())
    {
        return {};
    }
    LogFormat found {false, false};
    for (const auto& format : formats->value.GetArray())
    {
        if (!format.IsString())
        {
            continue;
        }
        std::string_view name(format.GetString(), format.GetStringLength());
        found.plain = found.plain || name == "plain";
        found.json = found.json || name == "json";
    }
    return found.plain || found.json ? found : LogFormat {};
}

ClusterInfo getClusterInfo()
{
    rapidjson::Document section;
    if (!sectionObject("cluster", section))
    {
        return {};
    }
    return {stringMember(section, "name"), stringMember(section, "node_name")};
}

void unload()
{
    held().reset();
}
} // namespace mconf
