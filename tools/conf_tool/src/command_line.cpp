// kelto-manager-conf's command line parsed into a command and its settings.
#include "command_line.hpp"

namespace conf_tool
{
// Turns the argument list into filled settings, a help or version request, or a usage error,
// returned as one result. parseCommandLine reads options from left to right and sets other words
// aside; selectCommand then checks those words as a command with its operands. Nothing is printed
// or opened here, so acting on the result is left to the caller.
const std::string_view kUsage =
    "Usage: kelto-manager-conf [-f <file>] [-H <home>] [--skip-file-checks] <command>\n"
    "\n"
    "Commands:\n"
    "  validate            Check the file (XML, schema and cross-field rules). On success, print\n"
    "                      one line naming the file checked; else one line per problem found.\n"
    "  get <key.path>      Print one option of the effective configuration (defaults applied):\n"
    "                      scalars as plain text, objects and lists as JSON.\n"
    "  dump                Print the whole effective configuration as JSON.\n"
    "\n"
    "Options:\n"
    "  -f <file>           Configuration file (default: /etc/kelto-manager/kelto-manager.conf,\n"
    "                      whatever the home).\n"
    "  -H <home>           Manager home used to resolve relative paths (default: $KELTO_MANAGER_HOME,\n"
    "                      else the parent of the bin/ directory holding this program).\n"
    "  --skip-file-checks  Do not require the certificate/key files named in the file to exist.\n"
    "  -h, --help          This help.\n"
    "  -V, --version       Print the version.\n"
    "\n"
    "Exit status: 0 success; 1 invalid configuration, missing file or usage error; 2 key not set.\n";

namespace
{
// Takes the settings by value, completes them with the command and returns them, so options read
// earlier are kept.
ParsedCommandLine selectCommand(Settings settings, const std::vector<std::string>& positionals)
{
    if (positionals.empty())
    {
        return UsageError {"missing command"};
    }
    const auto& command = positionals.front();
    if (command == "get")
    {
        // The count includes the command word: get cluster.node_type makes two.
        if (positionals.size() != 2)
        {
            return UsageError {"'get' takes exactly one key (e.g. cluster.node_type)"};
        }
        settings.command = Command::Get;
        settings.keyPath = positionals[1];
        return settings;
    }
    if (command == "validate" || command == "dump")
    {
        if (positionals.size() != 1)
        {
            return UsageError {"'" + command + "' takes no arguments"};
        }
        settings.command = command == "validate" ? Command::Validate : Command::Dump;
        return settings;
    }
    return UsageError {"unknown command '" + command + "'"};
}
} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    Settings settings;
    std::vector<std::string> positionals;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "-h" || argument == "--help")
        {
            // Returns at once, so arguments further right go unchecked: --bogus after -h still
            // gives help, but before it gives a usage error.
            return ShowHelp {};
        }
        if (argument == "-V" || argument == "--version")
        {
            return ShowVersion {};
        }
        if (argument == "-f" || argument == "-H")
        {
            // Guards the ++i below from reading past the end. The next argument is taken as it
            // stands, so -f -h sets the path to -h, and a repeated option keeps its last value.
            if (i + 1 == arguments.size())
            {
                return UsageError {argument + " needs an argument"};
            }
            (argument == "-f" ? settings.configPath : settings.home) = arguments[++i];
        }
        else if (argument == "--skip-file-checks")
        {
            settings.skipFileChecks = true;
        }
        else if (argument.size() >= 2 && argument.front() == '-')
        {
            return UsageError {"unknown option '" + argument + "'"};
        }
        else
        {
            // Options may also follow the command. A lone dash lands here too and is later
            // reported as an unknown command.
            positionals.push_back(argument);
        }
    }
    return selectCommand(std::move(settings), positionals);
}
} // namespace conf_tool
