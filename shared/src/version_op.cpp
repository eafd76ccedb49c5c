// What the host runs, read from uname, the release files and the system commands;
// usable processors and version ordering. Serves the daemons and the module host.
#include <shared/version_op.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/regex_op.h>
#include <shared/string_op.h>
#include <shared/validate_op.h>

#include "alloc_fatal.h"

namespace
{
// Group 1 takes the first number and at most one dotted part: "release 7.9.2009" yields "7.9".
constexpr const char* kVersionPattern = "([0-9][0-9]*\\.?[0-9]*)\\.*";

// The old text is freed before the new one is copied, so value must not point into the field being
// replaced. A null field is fine, as free ignores it.
void setField(char*& field, std::string_view value)
{
    free(field);
    field = tv_dup_view(value);
}

// Resetting to null matters as much as the free: later steps take null to mean that the value is
// still unknown.
void clearField(char*& field)
{
    free(field);
    field = nullptr;
}

// Group 1 (or the whole match) of the first match in the text.
std::optional<std::string> firstGroup(const char* pattern, const char* text, int group = 1)
{
    // Four slots limit group to 0 through 3. A group that took no part in the match has a negative
    // offset and counts as not found, as with the optional patch number in splitVersion.
    regmatch_t slots[4];
    if (!w_regexec(pattern, text, 4, slots) || slots[group].rm_so < 0)
    {
        return std::nullopt;
    }
    return std::string(text + slots[group].rm_so, static_cast<size_t>(slots[group].rm_eo - slots[group].rm_so));
}

// root is put in front of an absolute path, so a whole tree can stand in for the host's own; an
// empty root reads the host's files. The caller closes the file.
FILE* openAt(const std::string& root, const char* path)
{
    return fopen((root + path).c_str(), "r");
}

// Group `group` of the first line of the file that matches.
std::optional<std::string> scanFile(FILE* file, const char* pattern, int group = 1)
{
    // A line longer than 255 bytes arrives in pieces, and each piece is matched on its own.
    char line[256];
    while (fgets(line, sizeof line, file))
    {
        if (auto found = firstGroup(pattern, line, group))
        {
            return found;
        }
    }
    return std::nullopt;
}

// Value of one os-release line: a leading quote is dropped and cuts at the next one.
std::string_view releaseValue(std::string_view value, bool firstWord)
{
    // If the closing quote is missing, find returns npos and substr keeps the rest. Without
    // quotes, just the ID key is cut at the first blank, so a name or version keeps its words.
    if (!value.empty() && value.front() == '"')
    {
        value.remove_prefix(1);
        return value.substr(0, value.find('"'));
    }
    return firstWord ? value.substr(0, value.find(' ')) : value;
}

// Fills the fields that are still null, so the first non-empty entry for a key wins. RHEL_VERSION
// is handed back separately, because adjustByPlatform needs it for one platform alone.
void readOsRelease(const std::string& root, host_version_t* info, std::optional<std::string>& rhelVersion)
{
    FILE* file = openAt(root, "/etc/os-release");
    if (file == nullptr)
    {
        file = openAt(root, "/usr/lib/os-release");
    }
    if (file == nullptr)
    {
        return;
    }
    bool versionTaken = false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, file))
    {
        std::string_view line(buffer);
        line = line.substr(0, line.find_first_of("\r\n"));
        // Drops leading "=" signs. On an empty line the search gives npos, and min turns that into
        // the line's length, as remove_prefix must not go beyond the end.
        line.remove_prefix(std::min(line.find_first_not_of('='), line.size()));
        const size_t equals = line.find('=');
        if (equals == 0 || equals == std::string_view::npos)
        {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = releaseValue(line.substr(equals + 1), key == "ID");
        if (value.empty())
        {
            continue;
        }
        if (key == "NAME" && info->os_name == nullptr)
        {
            info->os_name = tv_dup_view(value);
        }
        else if (key == "VERSION" && !versionTaken)
        {
            setField(info->os_version, value);
            versionTaken = true;
        }
        else if (key == "VERSION_ID" && info->os_version == nullptr)
        {
            info->os_version = tv_dup_view(value);
        }
        else if (key == "ID" && info->os_platform == nullptr)
        {
            info->os_platform = tv_dup_view(value);
        }
        else if (key == "RHEL_VERSION" && !rhelVersion)
        {
            rhelVersion = std::string(value);
        }
    }
    fclose(file);
}

// Corrects os_version where os-release is too coarse or uses another form. It leaves os_platform
// alone, which keeps the platform view valid throughout.
void adjustByPlatform(const std::string& root, host_version_t* info, const std::optional<std::string>& rhelVersion)
{
    if (info->os_platform == nullptr)
    {
        return;
    }
    const std::string_view platform = info->os_platform;
    if (platform == "centos")
    {
        if (FILE* file = openAt(root, "/etc/centos-release"))
        {
            // Once the release file opens, its version replaces the earlier one, for example "7.9"
            // instead of "7 (Core)". If no number is found, os_version stays null and
            // get_unix_version_at moves on to the release files.
            clearField(info->os_version);
            if (auto version = scanFile(file, kVersionPattern))
            {
                info->os_version = tv_dup_view(*version);
            }
            fclose(file);
        }
    }
    else if (platform == "opensuse-tumbleweed" || platform == "arch")
    {
        // An empty version, unlike null, counts as known: it avoids both the fallback to the
        // release files and the "0.0" placeholder.
        setField(info->os_version, "");
    }
    else if (platform == "sles" || platform == "sled")
    {
        regmatch_t slots[3];
        // Rewrites the service pack form with a dot, so "15-SP4" becomes "15.4" and splitVersion
        // finds major 15 and minor 4.
        if (info->os_version != nullptr && w_regexec("^([0-9]+)-[Ss][Pp]([0-9]+)$", info->os_version, 3, slots))
        {
            const std::string text = info->os_version;
            setField(info->os_version,
                     text.substr(slots[1].rm_so, slots[1].rm_eo - slots[1].rm_so) + "."
                         + text.substr(slots[2].rm_so, slots[2].rm_eo - slots[2].rm_so));
        }
    }
    else if (platform == "rhcos")
    {
        // Zero slots ask just whether the text begins with a digit; otherwise the version from
        // os-release is kept.
        if (rhelVersion && w_regexec("^[0-9]+", rhelVersion->c_str(), 0, nullptr))
        {
            setField(info->os_version, *rhelVersion);
        }
    }
}

// Assigns without freeing, so the name, platform and version must be null on entry;
// get_unix_version_at clears them first. Without a version, os_version stays null and later
// becomes "0.0".
void setRelease(host_version_t* info, const char* name, const char* platform, std::optional<std::string> version)
{
    info->os_name = tv_dup_view(name);
    info->os_platform = tv_dup_view(platform);
    if (version)
    {
        info->os_version = tv_dup_view(*version);
    }
}

// Reads until a line holds a version, and takes name and platform from the last line read. "Red
// Hat Enterprise Linux Server release 7.9 (Maipo)" gives the Server name, "rhel" and "7.9". An
// empty file leaves the initial name and platform.
void readRedhatRelease(FILE* file, host_version_t* info)
{
    char line[256];
    std::string name = "Red Hat Enterprise Linux";
    std::string platform = "rhel";
    std::optional<std::string> version;
    while (!version && fgets(line, sizeof line, file))
    {
        if (strstr(line, "CentOS"))
        {
            name = "CentOS Linux";
            platform = "centos";
        }
        else if (strstr(line, "Fedora"))
        {
            name = "Fedora";
            platform = "fedora";
        }
        else
        {
            name = strstr(line, "Server") ? "Red Hat Enterprise Linux Server" : "Red Hat Enterprise Linux";
            platform = "rhel";
        }
        version = firstGroup(kVersionPattern, line);
    }
    setRelease(info, name.c_str(), platform.c_str(), version);
}

std::optional<std::string> lsbRelease(FILE* file)
{
    char line[256];
    while (fgets(line, sizeof line, file))
    {
        // 16 is the length of the key with its equals sign, so the value starts at line + 16.
        if (strncmp(line, "DISTRIB_RELEASE=", 16) == 0)
        {
            std::string_view value(line + 16);
            return std::string(value.substr(0, value.find_first_of("\r\n")));
        }
    }
    return std::nullopt;
}

// The distribution release files; false when none exists.
bool readReleaseFiles(const std::string& root, host_version_t* info)
{
    struct ReleaseFile
    {
        const char* path;
        const char* name;
        const char* platform;
        const char* pattern;
        int group;
    };
    // The order decides, because the first file that opens ends the search. The CentOS and Fedora
    // files come before redhat-release, which those systems also have, and lsb-release comes
    // before debian_version, which Ubuntu has too. Rows with a null pattern need their own branch
    // below and must not reach scanFile. Alpine uses group 0, the whole match, because its groups
    // hold just parts of the version.
    static const ReleaseFile files[] = {
        {"/etc/centos-release", "CentOS Linux", "centos", kVersionPattern, 1},
        {"/etc/fedora-release", "Fedora", "fedora", " ([0-9][0-9]*) ", 1},
        {"/etc/redhat-release", nullptr, nullptr, nullptr, 0},
        {"/etc/arch-release", "Arch Linux", "arch", kVersionPattern, 1},
        {"/etc/gentoo-release", "Gentoo", "gentoo", " ([0-9][0-9]*\\.?[0-9]*)\\.*", 1},
        {"/etc/SuSE-release", "SuSE Linux", "suse", ".*VERSION = ([0-9][0-9]*)", 1},
        {"/etc/lsb-release", "Ubuntu", "ubuntu", nullptr, 0},
        {"/etc/debian_version", "Debian GNU/Linux", "debian", kVersionPattern, 1},
        {"/etc/slackware-version", "Slackware", "slackware", " ([0-9][0-9]*\\.?[0-9]*)\\.*", 1},
        {"/etc/alpine-release", "Alpine Linux", "alpine", "([0-9]+\\.)?([0-9]+\\.)?([0-9]+)", 0},
    };
    for (const auto& release : files)
    {
        FILE* file = openAt(root, release.path);
        if (file == nullptr)
        {
            continue;
        }
        const std::string_view path = release.path;
        if (path == "/etc/redhat-release")
        {
            readRedhatRelease(file, info);
        }
        else if (path == "/etc/lsb-release")
        {
            setRelease(info, release.name, release.platform, lsbRelease(file));
        }
        else
        {
            auto version = scanFile(file, release.pattern, release.group);
            // An arch-release without a number stores an empty version, which keeps it from being
            // reported as "0.0".
            if (!version && path == "/etc/arch-release")
            {
                version = "";
            }
            setRelease(info, release.name, release.platform, version);
        }
        fclose(file);
        // True means that a file was found, even when it gave no version; the system commands are
        // then not asked.
        return true;
    }
    return false;
}

// Absolute path of a system command under root/usr/bin or root/bin.
std::optional<std::string> commandPath(const std::string& root, const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/"})
    {
        std::string candidate = root + dir + name;
        if (access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
    }
    mdebug1("Binary '%s' not found in default paths, the full path will not be used.", name);
    return std::nullopt;
}

// Output lines of a command run without a shell; empty when it cannot be run.
std::vector<std::string> runCommand(const std::string& root, const char* name, const char* arg, size_t maxLines)
{
    std::vector<std::string> lines;
    const auto path = commandPath(root, name);
    int fds[2];
    // The path is tested first, so no pipe is opened when the command is missing. O_CLOEXEC closes
    // both original ends at exec, while the copy that dup2 makes as standard output stays open.
    if (!path || pipe2(fds, O_CLOEXEC) != 0)
    {
        return lines;
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // A null arg ends the list right after the program name, so the command runs without
        // arguments.
        char* const argv[] = {const_cast<char*>(path->c_str()), const_cast<char*>(arg), nullptr};
        execv(path->c_str(), argv);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit
        // would run and flush a second time.
        _exit(127);
    }
    // The parent must drop its write end, or reading would not reach end of file after the child
    // has finished.
    close(fds[1]);
    if (pid < 0)
    {
        close(fds[0]);
        return lines;
    }
    if (FILE* out = fdopen(fds[0], "r"))
    {
        char line[256];
        while (lines.size() < maxLines && fgets(line, sizeof line, out))
        {
            std::string text(line);
            // For a line of nothing but line ends the search gives npos, and adding 1 wraps to 0,
            // so the whole text is erased.
            text.erase(text.find_last_not_of("\r\n") + 1);
            lines.push_back(std::move(text));
        }
        // Closing the read end before waiting matters when maxLines stops the reading early: a
        // child that keeps writing then gets an error or SIGPIPE instead of blocking on a full
        // pipe while the parent waits for it.
        fclose(out);
    }
    else
    {
        close(fds[0]);
    }
    int status = 0;
    // Reaps the child so that no zombie remains, and tries again when a signal interrupts the
    // wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return lines;
}

std::optional<std::string> firstLine(const std::string& root, const char* name, const char* arg, const char* what)
{
    auto lines = runCommand(root, name, arg, 1);
    if (lines.empty())
    {
        mdebug1("Cannot read from command output (%s).", what);
        return std::nullopt;
    }
    return lines.front();
}

// Each value comes from its own command and is set just when that command answers, so a failure
// leaves the other fields usable. The codename set here is joined to the version later, in
// get_unix_version_at.
void readDarwin(const std::string& root, host_version_t* info)
{
    setField(info->os_platform, "darwin");
    bool named = false;
    for (const std::string& line : runCommand(root, "system_profiler", "SPSoftwareDataType", 4096))
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
        {
            continue;
        }
        std::string key = line.substr(0, colon);
        if (strncmp(w_strtrim(key.data()), "System Version", 14) != 0)
        {
            continue;
        }
        std::string value = line.substr(colon + 1);
        const char* word = w_strtrim(value.data());
        if (*word == '\0')
        {
            mdebug1("Cannot parse System Version value (system_profiler SPSoftwareDataType).");
            continue;
        }
        // Keeps the first word: "macOS 13.4 (22F66)" gives "macOS". With no blank, find returns
        // npos and the whole text is taken.
        setField(info->os_name, std::string_view(word).substr(0, std::string_view(word).find(' ')));
        named = true;
        break;
    }
    if (!named)
    {
        mdebug1("Cannot read from command output (system_profiler SPSoftwareDataType).");
    }
    if (auto version = firstLine(root, "sw_vers", "-productVersion", "sw_vers -productVersion"))
    {
        setField(info->os_version, *version);
    }
    if (auto build = firstLine(root, "sw_vers", "-buildVersion", "sw_vers -buildVersion"))
    {
        setField(info->os_build, *build);
    }
    if (auto release = firstLine(root, "uname", "-r", "uname -r"))
    {
        if (auto major = firstGroup(kVersionPattern, release->c_str()))
        {
            // atoi stops at the dot, so kernel release "22.5.0" is matched as "22.5" and looked up
            // as 22, which gives "Ventura".
            const char* name = macos_release_name(atoi(major->c_str()));
            if (strcmp(name, "Unknown") != 0)
            {
                setField(info->os_codename, name);
            }
        }
    }
}

// The last resort, when neither os-release nor a release file served. An unrecognised system
// leaves the name, platform and version null.
void askTheSystem(const std::string& root, host_version_t* info)
{
    const auto system = firstLine(root, "uname", nullptr, "uname");
    if (!system)
    {
        return;
    }
    if (*system == "Darwin")
    {
        readDarwin(root, info);
        return;
    }
    const bool bsd = *system == "OpenBSD" || *system == "NetBSD" || *system == "FreeBSD";
    if (bsd || *system == "ZscalerOS")
    {
        setRelease(info, "BSD", "bsd", std::nullopt);
        if (auto release = firstLine(root, "uname", "-r", "uname -r"))
        {
            // For the three BSD names "13.2-RELEASE" is reduced to "13.2"; the other pattern keeps
            // the number together with the text after its dash.
            if (auto version = firstGroup(bsd ? kVersionPattern : "([0-9]+-\\S*).*", release->c_str()))
            {
                info->os_version = tv_dup_view(*version);
            }
        }
    }
    else if (*system == "Linux")
    {
        setRelease(info, "Linux", "linux", std::nullopt);
    }
}

// os_version must be neither null nor empty. The parts stay text, so "22.04.3 LTS (Jammy
// Jellyfish)" gives "22", "04" and "3" with the zero kept, plus the codename. A part that is
// absent stays null. Major, minor and patch are assigned without freeing, so this may run just
// once for each record.
void splitVersion(host_version_t* info)
{
    const std::string_view version = info->os_version;
    if (const size_t open = version.find(" ("); open != std::string_view::npos)
    {
        const size_t start = open + 2;
        // Takes the text between " (" and the last character, which is assumed to be the closing
        // parenthesis. The comparison prevents an unsigned wrap when nothing follows the opening
        // one, as in "7 (", and gives an empty codename.
        setField(info->os_codename, version.substr(start, version.size() - 1 > start ? version.size() - 1 - start : 0));
    }
    if (auto major = firstGroup("^([0-9]+)\\.*", info->os_version))
    {
        info->os_major = tv_dup_view(*major);
    }
    if (auto minor = firstGroup("^[0-9]+\\.([0-9]+)\\.*", info->os_version))
    {
        info->os_minor = tv_dup_view(*minor);
    }
    if (auto patch = firstGroup("^[0-9]+\\.[0-9]+\\.([0-9]+)*", info->os_version))
    {
        info->os_patch = tv_dup_view(*patch);
    }
}

// Counts the processors that the affinity mask allows, which can be fewer than the machine has. On
// failure it falls back to 1, so callers get at least one.
int countAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0)
    {
        mwarn("sched_getaffinity(): %s (%d).", strerror(errno), errno);
        return 1;
    }
    return std::max(CPU_COUNT(&set), 1);
}

// The quota's limit in processors, or 0 when there is none.
long long cgroupLimit(const std::string& root)
{
    // With cgroup v2 one file holds quota and period, and when it exists the v1 files are not
    // consulted. The quota is read as text because it may be the word "max", meaning no limit.
    if (FILE* file = fopen((root + "/cpu.max").c_str(), "r"))
    {
        char quota[64] = "";
        long long period = 0;
        const int read = fscanf(file, "%63s %lld", quota, &period);
        fclose(file);
        if (read != 2 || strcmp(quota, "max") == 0)
        {
            return 0;
        }
        const long long value = strtoll(quota, nullptr, 10);
        // Rounds up, so a part of a processor counts as a whole one: "150000 100000" gives (150000
        // + 99999) / 100000 = 2.
        return value > 0 && period > 0 ? (value + period - 1) / period : 0;
    }
    long long values[2] = {0, 0};
    const char* files[2] = {"/cpu/cpu.cfs_quota_us", "/cpu/cpu.cfs_period_us"};
    for (int i = 0; i < 2; ++i)
    {
        FILE* file = fopen((root + files[i]).c_str(), "r");
        if (file == nullptr)
        {
            return 0;
        }
        const int read = fscanf(file, "%lld", &values[i]);
        fclose(file);
        // cgroup v1 writes a quota of -1 for no limit, which ends here with 0. The same test keeps
        // a zero period out of the division below.
        if (read != 1 || values[i] <= 0)
        {
            return 0;
        }
    }
    return (values[0] + values[1] - 1) / values[1];
}
} // namespace

host_version_t* get_unix_version_at(const char* root)
{
    const std::string base = root != nullptr ? root : "";
    // The zeroed memory is part of the design: null marks a field as unknown, and the steps below
    // fill or test fields on that basis. The caller releases the record with free_host_version.
    auto* info = TV_CHECKED(static_cast<host_version_t*>(calloc(1, sizeof(host_version_t))));
    std::optional<std::string> rhelVersion;
    readOsRelease(base, info, rhelVersion);
    adjustByPlatform(base, info, rhelVersion);
    // If anything essential is missing, the whole result is dropped, so that a name from one
    // source is not mixed with a version from another. An empty version passes this test.
    if (info->os_name == nullptr || info->os_platform == nullptr
        || (info->os_version == nullptr && info->os_build == nullptr))
    {
        clearField(info->os_name);
        clearField(info->os_version);
        clearField(info->os_platform);
        clearField(info->os_build);
        if (!readReleaseFiles(base, info))
        {
            askTheSystem(base, info);
        }
    }
    struct utsname names {};
    // uname describes the running kernel and takes no account of root. Its failure discards the
    // record, and the caller gets null.
    if (uname(&names) != 0)
    {
        free_host_version(info);
        return nullptr;
    }
    info->sysname = tv_dup_view(names.sysname);
    info->nodename = tv_dup_view(names.nodename);
    info->release = tv_dup_view(names.release);
    info->version = tv_dup_view(names.version);
    info->machine = tv_dup_view(names.machine);
    if (info->os_version == nullptr)
    {
        // The placeholder returns before splitVersion, so the major, minor and patch fields stay
        // null.
        info->os_version = tv_dup_view("0.0");
        return info;
    }
    if (*info->os_version == '\0')
    {
        return info;
    }
    splitVersion(info);
    // Runs after the split, so the codename does not interfere with the number parsing: "13.4"
    // becomes "13.4 (Ventura)". The new text is complete before setField frees the old one.
    if (info->os_platform != nullptr && strcmp(info->os_platform, "darwin") == 0 && info->os_codename != nullptr)
    {
        setField(info->os_version, std::string(info->os_version) + " (" + info->os_codename + ")");
    }
    return info;
}

host_version_t* get_unix_version(void)
{
    return get_unix_version_at("");
}

void free_host_version(host_version_t* info)
{
    if (info == nullptr)
    {
        return;
    }
    // A new text field in host_version_t must be added to this list, or it will leak. Each field
    // needs its own heap copy, since two fields sharing one would be freed twice.
    for (char* field : {info->os_name,
                        info->os_major,
                        info->os_minor,
                        info->os_patch,
                        info->os_build,
                        info->os_version,
                        info->os_codename,
                        info->os_platform,
                        info->sysname,
                        info->nodename,
                        info->release,
                        info->version,
                        info->machine})
    {
        free(field);
    }
    free(info);
}

int get_nproc_at(const char* cgroup_root)
{
    const int allowed = countAllowed();
    const long long limit = cgroupLimit(cgroup_root);
    // The smaller of quota and affinity wins: a limit of 2 with 8 allowed processors gives 2, a
    // limit of 16 gives 8. The cast cannot lose anything, as limit is below an int here.
    return limit > 0 && limit < allowed ? static_cast<int>(limit) : allowed;
}

int get_nproc(void)
{
    return get_nproc_at("/sys/fs/cgroup");
}

// Returns 1, -1 or 0 by comparing numbers rather than text, so 4.10 is newer than 4.9. Without
// compare_patch, 4.12.1 and 4.12.9 count as equal.
int compare_versions(const char* a, const char* b, bool compare_patch)
{
    // Left uninitialised, so the comparison depends on parse_version_numbers writing all three
    // parts, even for a short version.
    int left[3];
    int right[3];
    parse_version_numbers(a, &left[0], &left[1], &left[2]);
    parse_version_numbers(b, &right[0], &right[1], &right[2]);
    for (int i = 0; i < (compare_patch ? 3 : 2); ++i)
    {
        if (left[i] != right[i])
        {
            return left[i] > right[i] ? 1 : -1;
        }
    }
    return 0;
}

// Returns a static buffer that callers must not free. It is built on the first call and concurrent
// first callers wait for it, so a later change of the host name does not show.
const char* get_system_info_string(void)
{
    // Room for five uname fields of at most 65 bytes and the release texts; a longer
    // line is cut.
    static char line[2048];
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       const char* product = "Kelto";
                       const char* version = "v" KELTO_VERSION;
                       host_version_t* info = get_unix_version();
                       struct utsname names {};
                       if (info != nullptr)
                       {
                           // Release fields may be null, for example on an unrecognised system,
                           // and passing null for %s is undefined.
                           const auto text = [](const char* s) { return s ? s : ""; };
                           snprintf(line,
                                    sizeof line,
                                    "%s |%s |%s |%s |%s [%s|%s: %s] - %s %s",
                                    text(info->sysname),
                                    text(info->nodename),
                                    text(info->release),
                                    text(info->version),
                                    text(info->machine),
                                    text(info->os_name),
                                    text(info->os_platform),
                                    text(info->os_version),
                                    product,
                                    version);
                           free_host_version(info);
                       }
                       else if (uname(&names) == 0)
                       {
                           snprintf(line,
                                    sizeof line,
                                    "%s %s %s %s %s - %s %s",
                                    names.sysname,
                                    names.nodename,
                                    names.release,
                                    names.version,
                                    names.machine,
                                    product,
                                    version);
                       }
                       else
                       {
                           snprintf(line, sizeof line, "No system info available - %s %s", product, version);
                       }
                   });
    return line;
}
