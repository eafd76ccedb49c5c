// The configuration's rules across options: certificates, ports, route prefixes, files.
#include "cross_field_rules.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include <system_ca_bundles/system_ca_bundles.h>

#include "json_text.hpp"

namespace manager_config
{
namespace
{
namespace fs = std::filesystem;

// The macro has to expand to a comma-separated list of C strings with at least one entry, since it
// fills the array's initializer.
constexpr const char* kSystemCaBundlePaths[] = {KELTO_SYSTEM_CA_BUNDLES};

// Credential files the daemons load at start.
constexpr std::array<const char*, 7> kCredentialFiles {
    "/remote/https/certificate", "/remote/https/key",       "/remote/https/ca",     "/remote/https/ca_certificate",
    "/auth/ssl_agent_ca",        "/auth/ssl_manager_cert", "/auth/ssl_manager_key",
};

// Of those, the ones the credential resolver accepts only from the
// credential directory.
constexpr std::array<const char*, 5> kLocatedCredentials {
    "/remote/https/certificate", "/remote/https/key", "/remote/https/ca_certificate",
    "/auth/ssl_manager_cert",    "/auth/ssl_manager_key",
};

// The rules below read an empty result as "not set" and skip the option. The view points into the
// document, so it must not outlive it.
std::string_view textAt(const rapidjson::Value& document, std::string_view pointer)
{
    return stringOrEmpty(findValue(document, pointer));
}

// A missing or non-boolean value gives false for either expectation. Asking for false is therefore
// not the opposite of asking for true: it needs an explicit false.
bool isBoolean(const rapidjson::Value& document, std::string_view pointer, bool expected)
{
    const auto* value = findValue(document, pointer);
    return value != nullptr && value->IsBool() && value->GetBool() == expected;
}

// The text from its second character on, cut at every "/".
std::vector<std::string_view> segmentsAfterFirst(std::string_view text)
{
    std::vector<std::string_view> segments;
    // The text must not be empty, because substr(1) would throw; both callers check that first.
    // "/a//b" gives "a", "" and "b", and "/" gives one empty segment.
    auto rest = text.substr(1);
    while (true)
    {
        auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
        {
            return segments;
        }
        rest.remove_prefix(slash + 1);
    }
}

bool isDotSegment(std::string_view segment)
{
    return segment == "." || segment == "..";
}

// The overload with an error code does not throw for a failed lookup, so a path that cannot be
// examined counts as not being a regular file.
bool isRegularFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Reads the written document, whereas the other rules work on the effective one.
void certificateWithKey(const rapidjson::Value& written, Problems& problems)
{
    const std::array<std::pair<const char*, const char*>, 2> pairs {{
        {"/remote/https/certificate", "/remote/https/key"},
        {"/auth/ssl_manager_cert", "/auth/ssl_manager_key"},
    }};
    for (const auto& [certificate, key] : pairs)
    {
        bool hasCertificate = !textAt(written, certificate).empty();
        bool hasKey = !textAt(written, key).empty();
        if (hasCertificate != hasKey)
        {
            // The problem is attached to the half that is absent: with a key but no certificate,
            // it names the certificate's pointer.
            problems.push_back({hasCertificate ? key : certificate, "certificate and key must be set together"});
        }
    }
}

void routePrefixSegments(const rapidjson::Value& effective, Problems& problems)
{
    auto prefix = textAt(effective, "/remote/https/global_prefix");
    if (prefix.empty())
    {
        return;
    }
    // Whole segments are compared, so "/a/../b" is refused while "/a..b" and "/..." pass.
    for (auto segment : segmentsAfterFirst(prefix))
    {
        if (isDotSegment(segment))
        {
            problems.push_back({"/remote/https/global_prefix", "'.' and '..' path segments are not allowed"});
            // One problem is enough for the option, however many such segments the prefix has.
            return;
        }
    }
}

// Decides in order of precedence: disabled authentication or an explicit false for remote
// enrollment turns it off, then an explicit legacy_enrollment setting counts, and without one the
// answer follows the legacy listener.
bool legacyEnrollmentOn(const rapidjson::Value& effective, bool legacyListenerOn)
{
    if (isBoolean(effective, "/auth/disabled", true) || isBoolean(effective, "/auth/remote_enrollment", false))
    {
        return false;
    }
    const auto* legacy = findValue(effective, "/auth/legacy_enrollment");
    return legacy != nullptr && legacy->IsBool() ? legacy->GetBool() : legacyListenerOn;
}

void listenerPorts(const rapidjson::Value& effective, Problems& problems)
{
    bool legacyListenerOn = isBoolean(effective, "/remote/legacy/enabled", true);
    // The order matters for the messages: a clash is reported at the later entry and names the
    // earlier one. The flag tells whether the port is in use at all, so a switched-off listener
    // cannot clash.
    const std::array<std::pair<const char*, bool>, 4> candidates {{
        {"/remote/legacy/port", legacyListenerOn},
        {"/remote/https/port", true},
        {"/auth/port", legacyEnrollmentOn(effective, legacyListenerOn)},
        {"/cluster/port", true},
    }};
    std::vector<PortUse> uses;
    for (const auto& [pointer, active] : candidates)
    {
        const auto* value = findValue(effective, pointer);
        if (active && value != nullptr && value->IsInt())
        {
            uses.push_back({pointer, value->GetInt()});
        }
    }
    // Starting at the second entry leaves nothing to do for an empty or single-element list. If
    // all four are active and the first and last both use 1514, the problem goes to /cluster/port
    // and names /remote/legacy/port.
    for (std::size_t later = 1; later < uses.size(); ++later)
    {
        for (std::size_t earlier = 0; earlier < later; ++earlier)
        {
            if (uses[earlier].port == uses[later].port)
            {
                problems.push_back({uses[later].pointer,
                                    "port " + std::to_string(uses[later].port) + " is already used by "
                                        + uses[earlier].pointer});
                // Stops at the first match, so each entry is reported at most once. Three equal
                // ports give two problems, both naming the first user.
                break;
            }
        }
    }
}

// Places a relative path under the home directory: "etc/a.pem" with home "/opt/x" gives
// "/opt/x/etc/a.pem". An absolute path is unchanged, and with an empty home a relative one stays
// relative to the working directory.
fs::path underHome(std::string_view text, const LoadOptions& options)
{
    fs::path path(text);
    if (!text.empty() && text.front() != '/' && !options.home.empty())
    {
        return options.home / path;
    }
    return path;
}

// Checks existence only. The indexer's certificate, key and authorities are not in this list; they
// get a location check in credentialLocations.
void credentialFilesExist(const rapidjson::Value& effective, const LoadOptions& options, Problems& problems)
{
    for (const char* pointer : kCredentialFiles)
    {
        auto text = textAt(effective, pointer);
        if (text.empty())
        {
            continue;
        }
        auto path = underHome(text, options);
        if (!isRegularFile(path))
        {
            problems.push_back({pointer,
                                "file not found: " + path.string()
                                    + " (bin/kelto-manager-first-start makes the manager's own certificates "
                                      "where they are missing; provide any other file yourself)"});
        }
    }
}

void credentialLocations(const rapidjson::Value& effective, const LoadOptions& options, Problems& problems)
{
    // Unset options need no test here, because checkCredentialLocation returns no problem for an
    // empty text.
    auto check = [&](std::string_view text, const std::string& pointer)
    {
        if (auto problem = checkCredentialLocation(text, pointer, options))
        {
            problems.push_back(std::move(*problem));
        }
    };
    const std::string authorities = "/indexer/ssl/certificate_authorities";
    if (const auto* list = findValue(effective, authorities); list != nullptr && list->IsArray())
    {
        for (rapidjson::SizeType i = 0; i < list->Size(); ++i)
        {
            // Each authority is checked under its own pointer, such as
            // ".../certificate_authorities/0", so a problem names the exact list entry.
            check(stringOrEmpty(&(*list)[i]), authorities + "/" + std::to_string(i));
        }
    }
    check(textAt(effective, "/indexer/ssl/certificate"), "/indexer/ssl/certificate");
    check(textAt(effective, "/indexer/ssl/key"), "/indexer/ssl/key");
    for (const char* pointer : kLocatedCredentials)
    {
        check(textAt(effective, pointer), pointer);
    }
}

// One matching host is enough. A missing host list, or a value that is not an array, counts as
// having none.
bool anyHttpsHost(const rapidjson::Value& effective)
{
    const auto* hosts = findValue(effective, "/indexer/hosts");
    if (hosts == nullptr || !hosts->IsArray())
    {
        return false;
    }
    for (const auto& host : hosts->GetArray())
    {
        // substr shortens its count to the text's length, so a host of fewer than five characters
        // is simply unequal.
        if (stringOrEmpty(&host).substr(0, 5) == "https")
        {
            return true;
        }
    }
    return false;
}

// Goes from the cheapest answer to the dearest: a configured authority settles it, then the
// absence of https hosts, and only then are files probed. A single existing bundle is enough to
// pass.
void indexerCaAvailable(const rapidjson::Value& effective, Problems& problems)
{
    const auto* authorities = findValue(effective, "/indexer/ssl/certificate_authorities");
    if (authorities != nullptr && authorities->IsArray() && !authorities->Empty())
    {
        return;
    }
    if (!anyHttpsHost(effective))
    {
        return;
    }
    for (const char* bundle : kSystemCaBundlePaths)
    {
        if (isRegularFile(bundle))
        {
            return;
        }
    }
    problems.push_back({"/indexer/ssl/certificate_authorities",
                        "no certificate authority to verify the indexer with: the list is empty, a host uses "
                        "https and this system has no CA bundle (set it to the CA that issued the indexer's "
                        "certificate)"});
}

// Works on the path's text alone. With D as the directory, "D/a.pem" passes, "D/sub/a.pem" fails
// for its second slash, and "Dx/a.pem" fails because no slash follows the directory's name.
bool directlyInsideCredentialDirectory(std::string_view path)
{
    const auto directory = kCredentialDirectory;
    // The 2 stands for the slash and at least one character of a file name. Testing the size first
    // also keeps the index into `path` within bounds and guarantees segmentsAfterFirst a text that
    // is not empty.
    if (path.size() < directory.size() + 2 || path.substr(0, directory.size()) != directory
        || path[directory.size()] != '/' || path.find('/', directory.size() + 1) != std::string_view::npos)
    {
        return false;
    }
    auto segments = segmentsAfterFirst(path);
    // Needed because "D/.." gets through the checks above, although it names the parent directory
    // and not a file inside D.
    return std::none_of(segments.begin(),
                        segments.end(),
                        [](std::string_view segment) { return segment.empty() || isDotSegment(segment); });
}
} // namespace

// Returns a problem when the option's path does not lie directly in the credential directory. An
// unset option is fine, and the file itself need not exist.
std::optional<Error> checkCredentialLocation(std::string_view text, const std::string& pointer, const LoadOptions& options)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    fs::path path(text);
    if (text.front() != '/')
    {
        fs::path base = options.home;
        if (base.empty())
        {
            std::error_code error;
            // If the working directory cannot be read, `base` is empty and the path stays
            // relative. It then fails the directory test and is reported instead of throwing.
            base = fs::current_path(error);
        }
        path = base / path;
    }
    if (directlyInsideCredentialDirectory(path.native()))
    {
        return std::nullopt;
    }
    return Error {pointer,
                  path.string() + " is outside " + std::string(kCredentialDirectory)
                      + ", the only place the credential resolver accepts it (the manager refuses to start)"};
}

// Runs all the rules and gathers their problems in a fixed order, so one call can report several
// independent mistakes.
Problems checkCrossFieldRules(const rapidjson::Value& effective, const rapidjson::Value& written, const LoadOptions& options)
{
    Problems problems;
    certificateWithKey(written, problems);
    routePrefixSegments(effective, problems);
    listenerPorts(effective, problems);
    // The rules above need nothing but the two documents. Those in this block depend on the
    // machine, through its files or working directory, so they run only on request.
    if (options.checkFiles)
    {
        credentialFilesExist(effective, options, problems);
        credentialLocations(effective, options, problems);
        indexerCaAvailable(effective, problems);
    }
    return problems;
}
} // namespace manager_config
