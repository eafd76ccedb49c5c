// kelto-manager-certs' argument scan, home, configuration, role checks and dispatch.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <rapidjson/pointer.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certs_tool/cli.hpp"
#include "certs_tool/commands.hpp"
#include "certs_tool/bundleReport.hpp"
#include "certs_tool/masterFetch.hpp"
#include "certs_tool/writeContext.hpp"
#include "kelto_paths/kelto_paths.h"
#include "manager_config/document.hpp"
#include "manager_config/manager_config.hpp"
#include "usage.hpp"

namespace manager_certs
{
namespace
{
const std::string kVersion = KELTO_CERTS_VERSION;
const std::string kDefaultConfiguration = KELTO_MANAGER_CONF;

struct CommandLine
{
    std::string configuration;
    std::string home;
    std::string master;
    std::string port;
    // Records that either option was given, even with an empty value, so that usageProblem can
    // refuse them without --from-master.
    bool masterOrPort {false};
    bool fromMaster {false};
    // Arguments that are not options, in order: the command first, then its own argument.
    std::vector<std::string> words;
};

struct UsageError
{
    std::string message;
};

// Help and version end the scan at once; anything else comes back filled.
std::variant<CommandLine, UsageError, int> scanArguments(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Takes the next argument whatever it looks like and moves the index past it, so "-f
        // --help" names a file called --help. Returns false if nothing follows.
        auto takeValue = [&](std::string& into) -> bool
        {
            if (i + 1 >= argc)
            {
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (argument == "-h" || argument == "--help")
        {
            std::cout << kUsage << std::flush;
            return 0;
        }
        if (argument == "-V" || argument == "--version")
        {
            std::cout << "kelto-manager-certs " << kVersion << '\n' << std::flush;
            return 0;
        }
        if (argument == "-f" || argument == "-H" || argument == "--master" || argument == "--port")
        {
            // The four options share one path and differ only in the field they fill. Repeating an
            // option overwrites its value, so the last one counts.
            std::string& into = argument == "-f"         ? line.configuration
                                : argument == "-H"       ? line.home
                                : argument == "--master" ? line.master
                                                         : line.port;
            if (!takeValue(into))
            {
                return UsageError {argument + " needs an argument"};
            }
            line.masterOrPort = line.masterOrPort || argument == "--master" || argument == "--port";
            continue;
        }
        if (argument == "--from-master")
        {
            line.fromMaster = true;
            continue;
        }
        // A lone "-" is too short to match here and becomes a word. A form such as "--port=5" is
        // not split and ends up as an unknown option.
        if (argument.size() >= 2 && argument[0] == '-')
        {
            return UsageError {"unknown option '" + argument + "'"};
        }
        line.words.push_back(argument);
    }
    return line;
}

// Checks how the options and words fit together before any file is touched. Returns the message to
// print, or nothing when the line is usable.
std::optional<std::string> usageProblem(const CommandLine& line)
{
    if (line.masterOrPort && !line.fromMaster)
    {
        return "'--master' and '--port' are only used with '--from-master'";
    }
    if (line.fromMaster)
    {
        if (!line.words.empty())
        {
            return "'--from-master' takes no command, and '" + line.words.front() + "' was given";
        }
        return std::nullopt;
    }
    if (line.words.empty())
    {
        return "missing command";
    }
    const std::string& word = line.words.front();
    static const std::vector<std::string> commands {"inspect", "check", "add", "remove", "prune-expired", "stamp"};
    if (std::find(commands.begin(), commands.end(), word) == commands.end())
    {
        return "'" + word + "' is not a kelto-manager-certs command";
    }
    // words includes the command itself, so a size of 2 means the command and one argument.
    if (word == "add" && line.words.size() != 2)
    {
        return "'add' takes exactly one argument: the file to add";
    }
    if (word == "remove" && line.words.size() != 2)
    {
        return "'remove' takes exactly one argument: the identity to remove";
    }
    if (word != "add" && word != "remove" && line.words.size() != 1)
    {
        return "'" + word + "' takes no arguments";
    }
    return std::nullopt;
}

// Tries the -H value, then the environment, then the program's own location, and last the current
// directory.
std::filesystem::path chooseHome(const std::string& given)
{
    if (!given.empty())
    {
        return given;
    }
    const char* environment = std::getenv("KELTO_MANAGER_HOME");
    // A variable that is set but empty counts as unset.
    if (environment != nullptr && *environment != '\0')
    {
        return environment;
    }
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Going up two levels assumes the program sits in a subdirectory of the home: /a/bin/tool
    // gives /a.
    if (!error && program.has_parent_path() && program.parent_path().has_parent_path())
    {
        return program.parent_path().parent_path();
    }
    // The overload taking an error code returns an empty path on failure instead of throwing.
    return std::filesystem::current_path(error);
}

// The leaf, read and parsed; status 2 already reported when absent.
ca_bundle::CertificatePtr loadLeaf(const std::filesystem::path& path)
{
    ReadOutcome leafFile = readCappedFile(path);
    if (!leafFile.ok)
    {
        printError(readFailureMessage("leaf certificate", path, leafFile));
        return nullptr;
    }
    ca_bundle::CertificatePtr leaf = parseLeafPem(leafFile.text);
    if (!leaf)
    {
        printError("leaf certificate does not parse as a single certificate: " + path.string());
    }
    return leaf;
}

// Accepts only a JSON integer. A missing value or a port written as a string gives an empty
// result, which runFetchCommand reports as not set.
std::string configuredPort(const rapidjson::Document& document)
{
    const rapidjson::Value* value = rapidjson::Pointer("/remote/https/port").Get(document);
    if (value == nullptr || !value->IsInt64())
    {
        return {};
    }
    return std::to_string(value->GetInt64());
}

// Serves inspect and check without taking the lock. Publishing renames a new file over the old, so
// the descriptor opened here keeps showing one complete bundle.
int runReadCommand(const std::string& command,
                   const std::filesystem::path& bundlePath,
                   const std::filesystem::path& leafPath)
{
    ReadOutcome bundleFile = readCappedFile(bundlePath);
    if (!bundleFile.ok)
    {
        printError(readFailureMessage("CA bundle", bundlePath, bundleFile));
        return 2;
    }
    ca_bundle::CertificatePtr leaf = loadLeaf(leafPath);
    if (!leaf)
    {
        return 2;
    }
    ca_bundle::ParsedBundle bundle = ca_bundle::parseBundle(bundleFile.text);
    if (command == "inspect")
    {
        return runInspect(bundle, leaf.get(), std::cout);
    }
    std::string pem = ca_bundle::serializeCertificates(bundle.certificates);
    // An empty text is legitimate for a bundle without certificates, so only the combination with
    // a non-empty list is an internal failure. It has to stop here, or runCheck would judge a size
    // of 0.
    if (!bundle.certificates.empty() && pem.empty())
    {
        printError("internal error: failed to re-serialise the CA bundle's certificates");
        return 2;
    }
    return runCheck(bundle, leaf.get(), pem.size(), std::cerr);
}

// Loads the leaf and any input file first, then opens the write context and hands it to the
// command's function.
int runWriteCommand(const CommandLine& line,
                    const std::filesystem::path& bundlePath,
                    const std::filesystem::path& leafPath)
{
    const std::string& command = line.words.front();
    const std::string argument = line.words.size() > 1 ? line.words[1] : std::string();
    ca_bundle::CertificatePtr leaf = loadLeaf(leafPath);
    if (!leaf)
    {
        return 2;
    }
    // Read before the lock is taken, so a bad path fails without making other commands wait.
    ReadOutcome input;
    if (command == "add")
    {
        input = readCappedFile(argument);
        if (!input.ok)
        {
            printError(readFailureMessage("input file", argument, input));
            return 2;
        }
    }
    WriteRequest request;
    request.command = command;
    request.bundlePath = bundlePath;
    // The context keeps this plain pointer. leaf is declared before opened and therefore destroyed
    // after it, which keeps the pointer valid throughout.
    request.servedLeaf = leaf.get();
    request.writer = "kelto-manager-certs " + kVersion;
    WriteContextResult opened = openWriteContext(std::move(request));
    // Without a context the reason and the exit status both come from the result, and no command
    // runs.
    if (!opened.context)
    {
        printError(opened.message);
        return opened.code;
    }
    // A reference into opened, so the lock stays held until this function returns, after the
    // command has finished.
    WriteContext& context = *opened.context;
    if (command == "add")
    {
        return runAdd(context, input.text, argument, std::cout, std::cerr);
    }
    if (command == "remove")
    {
        return runRemove(context, argument, std::cout, std::cerr);
    }
    if (command == "prune-expired")
    {
        return runPruneExpired(context, std::cout, std::cerr);
    }
    // Only stamp is left: usageProblem refused unknown words, and runCli sent inspect and check
    // elsewhere.
    return runStamp(context, std::cout, std::cerr);
}

// Gathers the master's address and a write request, then passes both to runFromMaster. Unlike
// runWriteCommand it does not open the write context itself.
int runFetchCommand(const CommandLine& line,
                    const rapidjson::Document& document,
                    const std::filesystem::path& bundlePath,
                    const std::filesystem::path& leafPath)
{
    ca_bundle::CertificatePtr leaf = loadLeaf(leafPath);
    if (!leaf)
    {
        return 2;
    }
    MasterSource source;
    // A port from the command line wins over the configured one, and an empty --port value falls
    // back to the configuration.
    source.port = line.port.empty() ? configuredPort(document) : line.port;
    if (source.port.empty())
    {
        printError("the effective configuration does not set /remote/https/port");
        return 2;
    }
    // Without --master, the first entry of the cluster's node list is taken as the host.
    source.host = line.master.empty() ? lookupString(document, "/cluster/nodes/0") : line.master;
    source.globalPrefix = lookupString(document, "/remote/https/global_prefix");
    WriteRequest request;
    request.command = "--from-master";
    request.bundlePath = bundlePath;
    request.servedLeaf = leaf.get();
    request.writer = "kelto-manager-certs " + kVersion;
    return runFromMaster(std::move(request), source, std::cout, std::cerr);
}
} // namespace

void printError(const std::string& message)
{
    std::cerr << "kelto-manager-certs: " << message << '\n' << std::flush;
}

void printUsageError(const std::string& message)
{
    std::cerr << "kelto-manager-certs: " << message << '\n' << kUsage << std::flush;
}

// Reads a regular file up to the cap. On failure kind tells the stage: 0 for the open, 1 for not a
// regular file, 2 for a failed stat or read, 3 for too large. readFailureMessage turns these into
// text, so the two must stay in step.
ReadOutcome readCappedFile(const std::filesystem::path& path)
{
    ReadOutcome outcome;
    // O_NONBLOCK stops the open from waiting for a writer if the path is a FIFO, which the type
    // check then refuses. Symlinks are followed here, unlike when the lock file is opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        outcome.kind = 0;
        outcome.errorNumber = errno;
        return outcome;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
    {
        outcome.kind = 2;
        // errno is saved here because the close at the end could overwrite it.
        outcome.errorNumber = errno;
    }
    else if (!S_ISREG(status.st_mode))
    {
        outcome.kind = 1;
    }
    else
    {
        CappedRead read = readCapped(fd);
        if (read.errorNumber != 0)
        {
            outcome.kind = 2;
            outcome.errorNumber = read.errorNumber;
        }
        else if (read.overCap)
        {
            outcome.kind = 3;
        }
        else
        {
            outcome.text = std::move(read.bytes);
            outcome.ok = true;
        }
    }
    ::close(fd);
    return outcome;
}

std::string readFailureMessage(const std::string& what, const std::filesystem::path& path, const ReadOutcome& outcome)
{
    switch (outcome.kind)
    {
    case 0: return what + " not found or not readable: " + path.string() + " (" + errnoText(outcome.errorNumber) + ")";
    case 1: return what + " is not a regular file: " + path.string();
    case 2: return what + " cannot be read: " + path.string() + " (" + errnoText(outcome.errorNumber) + ")";
    // Kind 3 arrives here. Kinds 1 and 3 do not come from a system error, so their messages carry
    // no errno text.
    default: return what + " is larger than the 1 MiB cap: " + path.string();
    }
}

std::filesystem::path resolveAgainstHome(const std::string& value, const std::filesystem::path& home)
{
    std::filesystem::path path(value);
    return path.has_root_directory() ? path : home / path;
}

ca_bundle::CertificatePtr parseLeafPem(std::string_view text)
{
    // The BIO reads the caller's memory without copying it, so text must stay valid until
    // BIO_free. The cast to int fits for text from readCappedFile, which is at most 1 MiB.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr)
    {
        ERR_clear_error();
        return nullptr;
    }
    ca_bundle::CertificatePtr leaf(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!leaf)
    {
        // Clears the parse error from OpenSSL's queue, since the null result already tells the
        // caller.
        ERR_clear_error();
    }
    return leaf;
}

// A missing value and one of another type both give an empty string, which the callers treat as
// not set.
std::string lookupString(const rapidjson::Document& document, const char* pointer)
{
    const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
    if (value == nullptr || !value->IsString())
    {
        return {};
    }
    // The explicit length keeps any NUL characters inside the JSON string, where a plain C string
    // would end early.
    return std::string(value->GetString(), value->GetStringLength());
}

// Refuses commands that change the bundle locally unless run as root, and refuses them on a
// worker, which takes its bundle from the master. A node with no type set passes. Returns 0 and an
// empty message when allowed.
std::pair<int, std::string> checkWriteRole(const std::string& command, uid_t euid, const std::string& nodeType)
{
    if (euid != 0)
    {
        return {2, command + ": must run as root (euid 0)"};
    }
    if (nodeType == "worker")
    {
        return {2, command + ": this node is a cluster worker; run 'kelto-manager-certs --from-master' instead"};
    }
    return {0, {}};
}

// The mirror image of checkWriteRole: only a worker may fetch. An unset node type is shown as
// "master" in the message, so the quotes are not left empty.
std::pair<int, std::string> checkFetchRole(const std::string& command, uid_t euid, const std::string& nodeType)
{
    if (euid != 0)
    {
        return {2, command + ": must run as root (euid 0)"};
    }
    if (nodeType != "worker")
    {
        return {2,
                command + ": this node is not a cluster worker (cluster.node_type is '" +
                    (nodeType.empty() ? std::string("master") : nodeType) +
                    "'); publish here with 'kelto-manager-certs stamp'"};
    }
    return {0, {}};
}

// Goes from the cheapest check to the costliest: arguments, configuration, role, paths, then the
// command. Usage errors return 1 with the help text, and failures in the later setup steps return
// 2.
int runCli(int argc, char** argv)
{
    auto scanned = scanArguments(argc, argv);
    // An int in the variant means help or version was already printed, and it is the exit status.
    if (const int* status = std::get_if<int>(&scanned))
    {
        return *status;
    }
    if (const UsageError* error = std::get_if<UsageError>(&scanned))
    {
        printUsageError(error->message);
        return 1;
    }
    const CommandLine& line = std::get<CommandLine>(scanned);
    if (auto problem = usageProblem(line))
    {
        printUsageError(*problem);
        return 1;
    }
    const std::string command = line.fromMaster ? "--from-master" : line.words.front();

    // Settled before the configuration is loaded because the loader takes it, and relative paths
    // from the configuration are resolved against it further down.
    const std::filesystem::path home = chooseHome(line.home);
    const std::filesystem::path configuration =
        line.configuration.empty() ? kDefaultConfiguration : line.configuration;
    std::error_code error;
    // With the error code given, a path that cannot be examined counts as not found instead of
    // throwing.
    if (!std::filesystem::is_regular_file(configuration, error))
    {
        printError("configuration file not found: " + configuration.string());
        return 2;
    }
    auto loaded = manager_config::loadDocument(configuration, manager_config::LoadOptions {false, home});
    if (const auto* failure = std::get_if<manager_config::Error>(&loaded))
    {
        printError("configuration is invalid: " + failure->toString());
        return 2;
    }
    rapidjson::Document document;
    // The loaded document is turned into JSON text and parsed again so that the lookups below can
    // use RapidJSON pointers. Parse copies what it keeps, so the temporary string may go away
    // after this statement.
    document.Parse(manager_config::serialize(std::get<manager_config::Document>(loaded)).c_str());
    if (document.HasParseError())
    {
        printError("internal error: the effective configuration is not valid JSON");
        return 2;
    }

    // inspect and check only read, so they need neither root nor a particular node type. The
    // others are refused here, before the bundle or the lock is touched.
    if (command != "inspect" && command != "check")
    {
        const std::string nodeType = lookupString(document, "/cluster/node_type");
        auto [code, message] = line.fromMaster ? checkFetchRole(command, ::geteuid(), nodeType)
                                               : checkWriteRole(command, ::geteuid(), nodeType);
        if (code != 0)
        {
            printError(message);
            return code;
        }
    }
    const std::string bundleValue = lookupString(document, "/remote/https/ca_certificate");
    if (bundleValue.empty())
    {
        printError("the effective configuration does not set /remote/https/ca_certificate");
        return 2;
    }
    const std::string leafValue = lookupString(document, "/remote/https/certificate");
    if (leafValue.empty())
    {
        printError("the effective configuration does not set /remote/https/certificate");
        return 2;
    }
    const std::filesystem::path bundlePath = resolveAgainstHome(bundleValue, home);
    const std::filesystem::path leafPath = resolveAgainstHome(leafValue, home);
    if (line.fromMaster)
    {
        return runFetchCommand(line, document, bundlePath, leafPath);
    }
    if (command == "inspect" || command == "check")
    {
        return runReadCommand(command, bundlePath, leafPath);
    }
    // Reached only by add, remove, prune-expired and stamp, after checkWriteRole has let them
    // through.
    return runWriteCommand(line, bundlePath, leafPath);
}
} // namespace manager_certs
