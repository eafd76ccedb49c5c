// The group-name check the daemons apply before a group reaches the database daemon.
#include <daemon_clients/agent_requests.h>

#include <cstdio>
#include <string>

#include <group_name/group_name.h>
#include <shared/debug_op.h>

namespace
{
// The buffer must hold OS_SIZE_2048 bytes. The formats below cut the name to 255 characters, so a
// multigroup of many kilobytes still leaves room for the reason after it.
void respond(char* response, const char* format, const char* text)
{
    if (response != nullptr)
    {
        snprintf(response, OS_SIZE_2048, format, text);
    }
}

// "." and ".." would name the shared directory itself or its parent.
bool is_dot_name(const std::string& name)
{
    return name == "." || name == "..";
}
} // namespace

// Takes one group or a comma-separated list and returns 0 when it is valid. Each negative code
// except -1 stands for one reason, and the order of the checks decides which one is returned when
// several apply. A NULL group is treated as empty.
int w_validate_group_name(const char* group, char* response)
{
    const std::string name = group ? group : "";
    const bool multigroup = name.find(',') != std::string::npos;
    if (name.empty())
    {
        mdebug1("At w_validate_group_name(): Group length is 0");
        respond(response, "%s", "ERROR: Invalid group name: Empty Group");
        return -8;
    }
    // A list may have 65535 characters in total, a single group 255. Each group within a list is
    // held to the same 255 further down.
    if (multigroup && name.size() > 65535)
    {
        mdebug1("At w_validate_group_name(): Multigroup length is over %d characters", 65536);
        respond(response, "ERROR: Invalid group name: %.255s... multigroup is too large", name.c_str());
        return -3;
    }
    if (!multigroup && name.size() >= 256)
    {
        mdebug1("At w_validate_group_name(): Group length is over %d characters", 255);
        respond(response, "ERROR: Invalid group name: %.255s... group is too large", name.c_str());
        return -2;
    }
    if (multigroup)
    {
        size_t start = 0;
        // The <= lets the loop see the empty piece after a trailing comma: for "a," it takes "a"
        // from 0, then an empty piece at 2, and ends with start at 3. substr accepts a start equal
        // to the size.
        while (start <= name.size())
        {
            size_t comma = name.find(',', start);
            if (comma == std::string::npos)
            {
                comma = name.size();
            }
            const std::string piece = name.substr(start, comma - start);
            start = comma + 1;
            // Empty pieces are judged after the loop, so a bad piece is reported before a
            // misplaced comma: "a b,," gives -4 and not -5.
            if (piece.empty())
            {
                continue;
            }
            if (piece.find(' ') != std::string::npos)
            {
                respond(response, "ERROR: Invalid group name: %.255s... white spaces are not allowed", name.c_str());
                return -4;
            }
            if (piece.size() >= 256)
            {
                respond(response, "ERROR: Invalid group name: %.255s... group is too large", piece.c_str());
                return -7;
            }
            if (is_dot_name(piece))
            {
                respond(response, "ERROR: Invalid group name: %.255s... '.' and '..' are not allowed", name.c_str());
                return -1;
            }
        }
        if (name.find(",,") != std::string::npos)
        {
            respond(response, "ERROR: Invalid group name: %.255s... consecutive ',' are not allowed", name.c_str());
            return -5;
        }
    }
    // Reached with effect only by a single name, since text with a comma can't equal "." or "..".
    if (is_dot_name(name))
    {
        respond(response, "ERROR: Invalid group name: %.255s... '.' and '..' are not allowed", name.c_str());
        return -1;
    }
    // Text of commas alone skips this block: "," ends in the general -1 below, while ",," has
    // already returned -5.
    if (name.find_first_not_of(',') != std::string::npos)
    {
        if (name.front() == ',' || name.back() == ',')
        {
            respond(response, "ERROR: Invalid group name: %.255s... cannot start or end with ','", name.c_str());
            return -6;
        }
        // The shared rule has the last word on the characters, for single names and lists alike. A
        // name it turns down falls through to the general message.
        if (w_group_list_follows_rule(name))
        {
            return 0;
        }
    }
    respond(response, "ERROR: Invalid group name: %.255s... characters '\\/:*?\"<>|,' are prohibited", name.c_str());
    return -1;
}
