// The groups an enrollment asks for, checked for auth.sock's "add" and for the legacy port
// before anything is registered: an agent is never placed in a group it could not be sent.
#include <tv_enroll/admission/auth_request.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <group_name/group_name.h>
#include <shared/debug_op.h>
#include <tv_enroll/admission/admission_state.h>
#include <tv_enroll/basics/limits.h>


namespace
{
// Checks a comma-separated group list from left to right and stops at the first name that fails.
// The order is count, directory references, naming rule, then a readable directory, so a path is
// built only from names that passed the earlier tests. Nothing is stored between calls.
constexpr int kMaxGroups = 128;

void respond(char* response, const char* format, const char* value)
{
    if (response)
    {
        snprintf(response, ENROLLD_RESPONSE_SIZE, format, value);
    }
}

// Needs read and search permission for the real user id of the process.
bool groupDirectoryReadable(const std::string& group)
{
    const std::string path = std::string(enroll_admission_state().shared_dir()) + "/" + group;
    return access(path.c_str(), R_OK | X_OK) == 0;
}

} // namespace

int w_auth_validate_groups(const char* groups, char* response)
{
    if (!groups)
    {
        return 0;
    }
    std::string list = groups;
    int count = 0;
    size_t start = 0;
    // "a,b" has size 3: the pieces start at 0 and 2, then start becomes 4 and the loop ends. Empty
    // pieces are skipped, so an empty list passes.
    while (start <= list.size())
    {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
        {
            end = list.size();
        }
        const std::string group = list.substr(start, end - start);
        start = end + 1;
        if (group.empty())
        {
            continue;
        }
        // The 128th name passes and the 129th is refused; repeated names count each time.
        if (++count > kMaxGroups)
        {
            mwarn("Maximum multigroup reached: Limit is %d", kMaxGroups);
            if (response)
            {
                snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Maximum multigroup reached: Limit is %d",
                         kMaxGroups);
            }
            return -1;
        }
        // Both would exist as directories, the shared folder itself and its parent, and so could
        // pass the last test.
        if (group == "." || group == "..")
        {
            mwarn("Invalid group name '%s': directory reference not allowed", group.c_str());
            respond(response, "ERROR: Invalid group name: %.255s", group.c_str());
            return -1;
        }
        if (!w_group_name_follows_rule(group))
        {
            mwarn("Invalid group name '%.255s': contains forbidden characters", group.c_str());
            respond(response, "ERROR: Invalid group name: %.255s", group.c_str());
            return -1;
        }
        if (!groupDirectoryReadable(group))
        {
            mwarn("Invalid group: %.255s", group.c_str());
            respond(response, "ERROR: Invalid group: %.255s", group.c_str());
            return -1;
        }
    }
    return 0;
}

// Nothing is compiled or kept between checks any more; callers still release through it.
void w_auth_validate_groups_cleanup(void) {}
