// kelto-manager-conf's parsed command line: settings, help, version, usage errors.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace conf_tool
{
extern const std::string_view kUsage;

enum class Command
{
    Validate,
    Get,
    Dump,
};

struct Settings
{
    std::string configPath;
    std::string home;
    bool skipFileChecks = false;
    Command command = Command::Validate;
    std::string keyPath;
};

// -h or --help.
struct ShowHelp
{
};

// -V or --version.
struct ShowVersion
{
};

// A usage error, worded for "kelto-manager-conf: <message>".
struct UsageError
{
    std::string message;
};

using ParsedCommandLine = std::variant<Settings, ShowHelp, ShowVersion, UsageError>;

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);
} // namespace conf_tool
