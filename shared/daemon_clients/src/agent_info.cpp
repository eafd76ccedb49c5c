// Agent names and ids from the key file, connects to auth.sock, and the agent-information
// file read and written for the host.
#include <daemon_clients/agent_requests.h>

#include <replacing_file/replace_file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <keys_format/keys_line.hpp>
#include <shared/debug_op.h>
#include <shared/paths.h>
#include <shared/string_op.h>
#include <tv_net/tv_net.h>
#include <tv_xml/tv_xml.h>

#include "request_clock.h"

namespace
{
// Never returns NULL, because a failed copy ends the process. The caller releases the copy with
// free().
char* dup_or_exit(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

// A node can come without an element name, and strcmp must not see that NULL.
bool element_is(const tv_xml_node_t* node, const char* name)
{
    return node->element != nullptr && strcmp(node->element, name) == 0;
}
} // namespace

// Returns a new string the caller frees, or NULL when the file can't be opened or no agent has the
// name. A NULL name matches nothing.
char* get_agent_id_from_name(const char* agent_name)
{
    FILE* fp = fopen(KEYS_FILE, "r");
    if (fp == nullptr)
    {
        mdebug1("Couldnt open file '%s'", KEYS_FILE);
        return nullptr;
    }
    std::vector<char> line(OS_MAXSTR);
    char* id = nullptr;
    // The id is tested before the next read, so the first matching line wins and the rest of the
    // file isn't read.
    while (id == nullptr && fgets(line.data(), static_cast<int>(line.size()), fp) != nullptr)
    {
        // The line break has to go before the split, or it would end up in the last field.
        line[strcspn(line.data(), "\n")] = '\0';
        // Read as the key table reads it: only an agent's line names one.
        const keys_format::KeysLine fields = keys_format::splitKeysLine(line.data());
        if (fields.kind == keys_format::KeysLineKind::Agent && agent_name != nullptr && fields.name == agent_name)
        {
            // Copied at once, because the next fgets overwrites the line the fields were split
            // from.
            id = dup_or_exit(std::string(fields.id).c_str());
        }
    }
    fclose(fp);
    return id;
}

int auth_connect(void)
{
    return TV_ConnectUnixDomain(AUTH_LOCAL_SOCK, SOCK_STREAM, OS_MAXSTR);
}

int auth_connect_timeout(int timeout_seconds)
{
    return TV_ConnectUnixDomainTimeout(AUTH_LOCAL_SOCK, timeout_seconds);
}

// Accepts the negative value of a failed connect, so callers can close without checking first.
void w_close_socket(int sock)
{
    if (sock >= 0)
    {
        close(sock);
    }
}

// The name is the first line of the file that tv_write_agent_info writes. The caller frees the
// result; NULL means the file couldn't be opened or was empty, while a blank first line gives an
// empty string.
char* tv_read_agent_name(void)
{
    mdebug2("Calling tv_read_agent_name().");
    FILE* fp = fopen(AGENT_INFO_FILE, "r");
    if (fp == nullptr)
    {
        // One more try after a second covers a file that is just about to appear. The pause runs
        // on the replaceable clock, so a test need not really wait.
        w_request_sleep(1);
        fp = fopen(AGENT_INFO_FILE, "r");
    }
    if (fp == nullptr)
    {
        mdebug1("(1103): Could not open file '%s' due to [(%d)-(%s)].", AGENT_INFO_FILE, errno, strerror(errno));
        return nullptr;
    }
    char buffer[1024] = "";
    if (fgets(buffer, sizeof(buffer), fp) == nullptr)
    {
        fclose(fp);
        return nullptr;
    }
    fclose(fp);
    size_t length = strlen(buffer);
    // Strips every trailing line break character, so "web1\r\n" becomes "web1".
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
    {
        buffer[--length] = '\0';
    }
    mdebug2("tv_read_agent_name returned (%s).", buffer);
    return dup_or_exit(buffer);
}

// Returns 1 on success and 0 on failure. The file has four lines: name, a fixed "-", id and
// profile. Name "web1", id "007" and a NULL profile give "web1", "-", "007", "-". The name must
// stay first for tv_read_agent_name. The unnamed second parameter is ignored.
int tv_write_agent_info(const char* agent_name, const char*, const char* agent_id, const char* profile)
{
    // Readers and a crash see the old file or the new one, never a half-written one.
    w_replace_t replacement;
    FILE* fp = w_replace_open(AGENT_INFO_FILE, 0640, &replacement) == 0 ? w_replace_fp(&replacement) : nullptr;
    if (fp == nullptr)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", AGENT_INFO_FILE, errno, strerror(errno));
        w_replace_abort(&replacement);
        return 0;
    }
    const bool written = fprintf(fp, "%s\n-\n%s\n%s\n", agent_name ? agent_name : "", agent_id ? agent_id : "",
                                 profile ? profile : "-") > 0;
    // Giving up the replacement leaves the file in place untouched.
    if (!written)
    {
        w_replace_abort(&replacement);
    }
    // The commit runs only after a successful write, since the || stops at the first true side.
    if (!written || w_replace_commit(&replacement) != 0)
    {
        merror("(1103): Could not open file '%s' due to [(%d)-(%s)].", AGENT_INFO_FILE, errno, strerror(errno));
        return 0;
    }
    return 1;
}

// The caller frees the result. NULL means the configuration couldn't be read, and "-" that it
// names no profile, the same mark tv_write_agent_info uses for a NULL profile.
char* tv_read_agent_profile(void)
{
    mdebug1("Calling tv_read_agent_profile().");
    tv_xml_t xml {};
    if (tv_xml_load_file(MANAGER_CONFIG_FILE, &xml) < 0)
    {
        // The error text is part of xml, so it is logged before xml is cleared.
        merror("(1226): Error reading XML file '%s': %s (line %d).", MANAGER_CONFIG_FILE, xml.error,
               static_cast<int>(xml.error_line));
        tv_xml_clear(&xml);
        return nullptr;
    }
    std::string profile;
    // Kept apart from the text so that an empty profile element gives "" and not "-".
    bool found = false;
    tv_xml_node_t** roots = tv_xml_child_elements(&xml, nullptr);
    // The lists end with a NULL entry, and a NULL list counts as empty.
    for (tv_xml_node_t** root = roots; root && *root; ++root)
    {
        if (!element_is(*root, "kelto_config"))
        {
            continue;
        }
        tv_xml_node_t** agents = tv_xml_child_elements(&xml, *root);
        for (tv_xml_node_t** agent = agents; agent && *agent; ++agent)
        {
            if (!element_is(*agent, "agent"))
            {
                continue;
            }
            tv_xml_node_t** options = tv_xml_child_elements(&xml, *agent);
            for (tv_xml_node_t** option = options; option && *option; ++option)
            {
                if (element_is(*option, "config-profile") && (*option)->content != nullptr)
                {
                    // No early exit: with several profiles in the file the last one wins. The text
                    // is copied because it goes away with xml below.
                    profile = (*option)->content;
                    found = true;
                }
            }
            tv_xml_free_nodes(options);
        }
        tv_xml_free_nodes(agents);
    }
    tv_xml_free_nodes(roots);
    tv_xml_clear(&xml);
    char* result = dup_or_exit(found ? profile.c_str() : "-");
    mdebug2("tv_read_agent_profile() = [%s]", result);
    return result;
}
