// auth.sock's plain-text commands (a request that is not JSON), for the manager's daemons and
// tools that read the enrollment daemon's settings.
#include <tv_enroll/local_socket/authcom.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <shared/debug_op.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Answers the plain-text commands with a newly allocated text and its length. The dispatcher cuts
// the command word off at the first blank, and getconfig puts the auth section as JSON behind "ok
// ", while refusals start with "err ". Both end in this helper, whose strdup copy passes to the
// caller.
size_t reply(const std::string& text, char** answer)
{
    *answer = ENROLLD_CHECKED(strdup(text.c_str()));
    return text.size();
}
} // namespace

size_t authcom_getconfig(const char* section, char** answer)
{
    if (strcmp(section, "auth") != 0)
    {
        mdebug1("At AUTHCOM getconfig: Could not get '%.64s' section", section);
        return reply("err Could not get requested section", answer);
    }
    cJSON* auth = w_mconf_get_section("auth");
    cJSON* root = ENROLLD_CHECKED(cJSON_CreateObject());
    // A null section becomes an empty object, so the answer still reads ok {"auth":{}}.
    cJSON_AddItemToObject(root, "auth", auth ? auth : cJSON_CreateObject());
    char* text = ENROLLD_CHECKED(cJSON_PrintUnformatted(root));
    cJSON_Delete(root);
    const size_t length = reply(std::string("ok ") + text, answer);
    free(text);
    return length;
}

size_t authcom_dispatch(const char* command, char** answer)
{
    // "getconfig auth" gives the word "getconfig" and the section "auth". A trailing blank alone
    // passes an empty section, which getconfig refuses.
    const char* blank = strchr(command, ' ');
    const std::string word = blank ? std::string(command, static_cast<size_t>(blank - command)) : command;
    if (word == "getconfig")
    {
        if (!blank)
        {
            mdebug1("AUTHCOM getconfig needs arguments.");
            return reply("err AUTHCOM getconfig needs arguments", answer);
        }
        return authcom_getconfig(blank + 1, answer);
    }
    mdebug1("AUTHCOM Unrecognized command '%.64s'.", word.c_str());
    return reply("err Unrecognized command", answer);
}
