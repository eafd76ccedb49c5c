// kelto-manager-conf's commands: the file checked, loaded, validated, queried or dumped.
#include <conf_tool/conf_tool.hpp>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>

#include <manager_config/manager_config.hpp>

#include "command_line.hpp"
#include "key_path.hpp"

namespace conf_tool
{
namespace
{
namespace fs = std::filesystem;

// Turns a parsed command line into an exit status. run answers help, version and usage errors
// itself and passes settings to runSettings, which fixes the home and the file, checks that file,
// then goes on to validate or query. Results go to out and problems to err, both given by the
// caller. Configuration problems share problemLine, which shows an empty path as '/' and adds the
// location only when there is one.
void problemLine(std::ostream& err, const manager_config::Error& problem)
{
    const auto where = problem.where();
    err << "(1244): Invalid configuration at '" << (problem.path.empty() ? "/" : problem.path) << "'"
        << (where.empty() ? "" : " (" + where + ")") << ": " << problem.message << ".\n";
}

// The first source that yields something wins: the setting, the environment variable, the
// program's location, the current directory. For a program at /opt/k/bin/tool, the two parent_path
// calls leave /opt/k.
fs::path resolveHome(const Settings& settings)
{
    if (!settings.home.empty())
    {
        return settings.home;
    }
    // A variable set to the empty string counts as unset.
    if (const char* home = std::getenv("KELTO_MANAGER_HOME"); home != nullptr && *home != '\0')
    {
        return home;
    }
    // The error_code overloads keep a failed lookup from throwing, so an unreadable link falls
    // through to the current directory.
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path())
    {
        return program.parent_path().parent_path();
    }
    return fs::current_path(error);
}

// The tool's own check before the library reads the file.
bool fileIsReadable(const fs::path& path, std::ostream& err)
{
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::exists(status))
    {
        // A missing file may come back as a not-found status or as an error code; not_a_directory
        // covers a path such as a.conf/b where a.conf is a file. Other errors keep the system's
        // message.
        if (!error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        {
            err << "(1239): Configuration file not found: '" << path.string() << "'.\n";
        }
        else
        {
            problemLine(err, {"", "configuration file cannot be read: " + path.string() + ": " + error.message()});
        }
        return false;
    }
    // fs::status follows symbolic links, so a link to a regular file passes while a directory or a
    // pipe does not.
    if (!fs::is_regular_file(status))
    {
        problemLine(err, {"", "configuration file cannot be read: " + path.string() + ": not a regular file"});
        return false;
    }
    return true;
}

// Reports each problem the library returns, not just the first, and writes to out only when there
// are none.
int validate(const fs::path& path, const Settings& settings, const manager_config::LoadOptions& options,
             std::ostream& out, std::ostream& err)
{
    auto problems = manager_config::validateFile(path, options);
    for (const auto& problem : problems)
    {
        problemLine(err, problem);
    }
    if (!problems.empty())
    {
        return kFailure;
    }
    out << path.string() << ": configuration is valid"
        << (settings.skipFileChecks ? " (referenced files not checked)" : "") << ".\n";
    return kSuccess;
}

// Get and dump share the effective document: it is loaded, serialized and parsed again with
// RapidJSON, the form that findKeyPath and PrettyWriter work on. Unlike validate, it reports a
// single load problem.
int query(const fs::path& path, const Settings& settings, const manager_config::LoadOptions& options,
          std::ostream& out, std::ostream& err)
{
    auto loaded = manager_config::loadDocument(path, options);
    if (const auto* problem = std::get_if<manager_config::Error>(&loaded))
    {
        problemLine(err, *problem);
        return kFailure;
    }
    auto text = manager_config::serialize(std::get<manager_config::Document>(loaded));
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError())
    {
        err << "kelto-manager-conf: internal error: the effective document is not valid JSON\n";
        return kFailure;
    }

    if (settings.command == Command::Dump)
    {
        rapidjson::OStreamWrapper stream(out);
        rapidjson::PrettyWriter<rapidjson::OStreamWrapper> writer(stream);
        document.Accept(writer);
        out << "\n";
        return kSuccess;
    }
    // The pointer leads into document and is good only while that lives. A null pointer means no
    // such key; a JSON null is a found value and prints as null.
    const auto* value = findKeyPath(document, settings.keyPath);
    if (value == nullptr)
    {
        err << "kelto-manager-conf: '" << settings.keyPath << "' is not set\n";
        return kKeyNotSet;
    }
    out << printable(*value) << "\n";
    return kSuccess;
}

int runSettings(const Settings& settings, std::ostream& out, std::ostream& err)
{
    // The first option is the inverse of the flag: true means referenced files are checked.
    manager_config::LoadOptions options {!settings.skipFileChecks, resolveHome(settings)};
    // An empty path, also one given explicitly, selects the default file.
    fs::path path = settings.configPath.empty() ? manager_config::defaultConfigPath() : fs::path(settings.configPath);
    if (!fileIsReadable(path, err))
    {
        return kFailure;
    }
    if (settings.command == Command::Validate)
    {
        return validate(path, settings, options, out, err);
    }
    return query(path, settings, options, out, err);
}
} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    try
    {
        auto parsed = parseCommandLine(arguments);
        if (std::holds_alternative<ShowHelp>(parsed))
        {
            out << kUsage;
            return kSuccess;
        }
        if (std::holds_alternative<ShowVersion>(parsed))
        {
            out << "kelto-manager-conf " << KELTO_VERSION << "\n";
            return kSuccess;
        }
        if (const auto* usage = std::get_if<UsageError>(&parsed))
        {
            // Here the usage text goes to err, whereas requested help goes to out.
            err << "kelto-manager-conf: " << usage->message << "\n" << kUsage;
            return kFailure;
        }
        return runSettings(std::get<Settings>(parsed), out, err);
    }
    catch (const std::exception& error)
    {
        err << "kelto-manager-conf: " << error.what() << "\n";
        return kFailure;
    }
}
} // namespace conf_tool
