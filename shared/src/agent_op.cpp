// Legacy agents' start-up and keep-alive messages parsed into an agent record, for
// the agent-communication daemon and the database clients.
#include <shared/agent_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/debug_op.h>
#include <shared/regex_op.h>

namespace
{
char* dup_named(const char* text, const char* name, size_t length = std::string::npos)
{
    char* copy = length == std::string::npos ? strdup(text) : strndup(text, length);
    if (copy == nullptr)
    {
        log_critical_exit(__FILE__, __LINE__, name, MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

void replace(char** field, const char* text, const char* name)
{
    free(*field);
    *field = dup_named(text, name);
}

// The text between " |" and the next " |", when both are there.
void take_hostname(const char* text, agent_os_data_t* osd)
{
    const char* first = strstr(text, " |");
    const char* second = first ? strstr(first + 2, " |") : nullptr;
    if (second != nullptr)
    {
        free(osd->hostname);
        osd->hostname = dup_named(first + 2, "parse_uname_string", static_cast<size_t>(second - (first + 2)));
    }
}

// Captured group 1 of an extended expression, or null.
char* first_group(const char* pattern, const char* text)
{
    regmatch_t match[2];
    if (w_regexec(pattern, text, 2, match) != 1 || match[1].rm_so < 0)
    {
        return nullptr;
    }
    return dup_named(text + match[1].rm_so, "extract_os_version_parts",
                     static_cast<size_t>(match[1].rm_eo - match[1].rm_so));
}

void parse_windows(char* uname, char* ver, agent_os_data_t* osd)
{
    *ver = '\0';
    replace(&osd->os_name, uname, "parse_uname_string");
    char* version = ver + strlen(" [Ver: ");
    if (char* close = strchr(version, ']'))
    {
        *close = '\0';
        const char* rest = close + 1;
        const char* first = strstr(rest, " |");
        const char* second = first ? strstr(first + 2, " |") : nullptr;
        if (second != nullptr)
        {
            free(osd->hostname);
            osd->hostname = dup_named(first + 2, "parse_uname_string", static_cast<size_t>(second - (first + 2)));
            const char* arch = second + 2;
            while (*arch == ' ')
            {
                ++arch;
            }
            if (*arch != '\0' && *arch != '-')
            {
                const size_t length = strcspn(arch, " -");
                free(osd->os_arch);
                osd->os_arch = dup_named(arch, "parse_uname_string", length);
            }
        }
    }
    else
    {
        mwarn("Windows uname missing closing ']' in version field: '%s'", version);
    }
    extract_os_version_parts(version, &osd->os_major, &osd->os_minor);
    replace(&osd->os_version, version, "parse_uname_string");
    replace(&osd->os_platform, "windows", "parse_uname_string");
}

void parse_unix(char* uname, agent_os_data_t* osd)
{
    take_hostname(uname, osd);
    if (char* bracket = strstr(uname, " ["))
    {
        *bracket = '\0';
        std::string name_part(bracket + 2);
        const size_t colon = name_part.find(": ");
        if (colon != std::string::npos)
        {
            std::string version = name_part.substr(colon + 2);
            name_part.resize(colon);
            if (!version.empty() && version.back() == ']')
            {
                version.pop_back();
            }
            const size_t paren = version.find(" (");
            if (paren != std::string::npos)
            {
                version.resize(paren);
            }
            replace(&osd->os_version, version.c_str(), "parse_uname_string");
            extract_os_version_parts(version.c_str(), &osd->os_major, &osd->os_minor);
        }
        else if (!name_part.empty() && name_part.back() == ']')
        {
            name_part.pop_back();
        }
        const size_t bar = name_part.find('|');
        if (bar != std::string::npos)
        {
            replace(&osd->os_platform, name_part.c_str() + bar + 1, "parse_uname_string");
            name_part.resize(bar);
        }
        replace(&osd->os_name, name_part.c_str(), "parse_uname_string");
    }
    free(osd->os_arch);
    osd->os_arch = get_os_arch(uname);
}
} // namespace

void extract_os_version_parts(const char* version, char** os_major, char** os_minor)
{
    if (version == nullptr)
    {
        return;
    }
    if (char* major = first_group("^([0-9]+)\\.*", version))
    {
        free(*os_major);
        *os_major = major;
    }
    char* minor = first_group("^[0-9]+\\.([0-9]+)\\.*", version);
    if (minor == nullptr)
    {
        minor = first_group("^[0-9]+-[Ss][Pp]([0-9]+)\\.*", version);
    }
    if (minor != nullptr)
    {
        free(*os_minor);
        *os_minor = minor;
    }
}

char* get_os_arch(const char* text)
{
    static const char* const kArchitectures[] = {"x86_64", "i386",  "i686",  "sparc",   "amd64", "i86pc",
                                                 "ia64",   "AIX",   "armv6", "armv7",   "aarch64", "arm64"};
    if (text == nullptr)
    {
        return nullptr;
    }
    for (const char* arch : kArchitectures)
    {
        if (strstr(text, arch) != nullptr)
        {
            return dup_named(arch, "get_os_arch");
        }
    }
    return nullptr;
}

void parse_uname_string(char* uname, agent_os_data_t* osd)
{
    if (uname == nullptr || osd == nullptr)
    {
        return;
    }
    if (char* ver = strstr(uname, " [Ver: "))
    {
        parse_windows(uname, ver, osd);
    }
    else
    {
        parse_unix(uname, osd);
    }
}

int parse_agent_update_msg(const char* msg, agent_info_data_t* agent_data)
{
    if (agent_data == nullptr)
    {
        return -1;
    }
    if (msg == nullptr)
    {
        return 0;
    }
    std::string copy(msg);
    size_t start = 0;
    while (start < copy.size())
    {
        size_t end = copy.find('\n', start);
        if (end == std::string::npos)
        {
            end = copy.size();
        }
        std::string line = copy.substr(start, end - start);
        start = end + 1;
        if (line.empty())
        {
            continue;
        }
        if (line[0] == '!' || line[0] == '"' || line[0] == '#')
        {
            static const char kIpLabel[] = "#\"_agent_ip\":";
            if (line.starts_with(kIpLabel))
            {
                replace(&agent_data->agent_ip, line.c_str() + strlen(kIpLabel), "parse_agent_update_msg");
            }
            continue;
        }
        const size_t dash = line.find(" - ");
        if (dash != std::string::npos)
        {
            // Only the first host line counts.
            if (agent_data->osd != nullptr)
            {
                continue;
            }
            agent_data->osd = static_cast<agent_os_data_t*>(calloc(1, sizeof(agent_os_data_t)));
            if (agent_data->osd == nullptr)
            {
                log_critical_exit(__FILE__, __LINE__, "parse_agent_update_msg", MEM_ERROR, errno, strerror(errno));
            }
            std::string uname = line.substr(0, dash);
            const std::string rest = line.substr(dash + 3);
            parse_uname_string(uname.data(), agent_data->osd);
            const size_t slash = rest.find(" / ");
            if (slash != std::string::npos)
            {
                replace(&agent_data->version, rest.substr(0, slash).c_str(), "parse_agent_update_msg");
            }
            else if (const size_t product = rest.find("Kelto"); product != std::string::npos)
            {
                replace(&agent_data->version, rest.c_str() + product, "parse_agent_update_msg");
            }
            continue;
        }
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, 8, "merged.m") == 0)
        {
            replace(&agent_data->merged_sum, line.substr(0, blank).c_str(), "parse_agent_update_msg");
        }
    }
    return 0;
}

void free_agent_os_data(agent_os_data_t* osd)
{
    if (osd == nullptr)
    {
        return;
    }
    for (char* text : {osd->os_name, osd->os_version, osd->os_major, osd->os_minor, osd->os_platform, osd->os_arch,
                       osd->os_type, osd->hostname})
    {
        free(text);
    }
    free(osd);
}

void free_agent_info_data(agent_info_data_t* agent_data)
{
    if (agent_data == nullptr)
    {
        return;
    }
    free_agent_os_data(agent_data->osd);
    for (char* text : {agent_data->version, agent_data->merged_sum, agent_data->agent_ip,
                       agent_data->connection_status, agent_data->sync_status})
    {
        free(text);
    }
    free(agent_data);
}
