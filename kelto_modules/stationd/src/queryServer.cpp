// kmodules.sock's server: framed requests, module queries and configuration dumps.
#include <stationd/queryServer.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/module_report.h>
#include <stationd/hostOptions.h>
#include <stationd/moduleTable.h>
#include <tv_net/framed_intake.h>
#include <tv_net/rejection_log.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr uint32_t kMessageMax = 65536;
constexpr int kSyncAttempts = 4;
// Connections read side by side: beyond this, a newer one takes the room of the oldest.
constexpr size_t kMaxPending = 128;

size_t answerWith(const std::string& text, char** answer)
{
    *answer = strdup(text.c_str());
    if (*answer == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return text.size();
}

size_t answerJson(const char* word, cJSON* json, char** answer)
{
    char* text = cJSON_PrintUnformatted(json);
    cJSON_Delete(json);
    if (text == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    const size_t length = answerWith(std::string(word) + text, answer);
    free(text);
    return length;
}

size_t queryError(int code, const char* message, char** answer)
{
    cJSON* error = cJSON_CreateObject();
    cJSON_AddNumberToObject(error, "error", code);
    cJSON_AddStringToObject(error, "message", message);
    return answerJson("err ", error, answer);
}

size_t getallconfig(char** answer)
{
    cJSON* report = cJSON_CreateObject();
    cJSON* dumps = km_dump_modules();
    const cJSON* modules = cJSON_GetObjectItemCaseSensitive(dumps, "kmodules");
    const cJSON* dump = nullptr;
    cJSON_ArrayForEach(dump, modules)
    {
        const cJSON* first = dump->child;
        if (first != nullptr && first->string != nullptr && first->child != nullptr)
        {
            cJSON_AddItemToObject(report, first->string, cJSON_Duplicate(first, 1));
        }
    }
    cJSON_Delete(dumps);
    cJSON* options = cJSON_CreateObject();
    module_report_merge(options, km_dump_internal_options());
    cJSON_AddItemToObject(report, "kmodules", options);
    return module_report_reply(report, answer);
}

// One examination of the list; *matched names the node that took the command.
int syncOnce(const char* command, size_t length, const km_module_node_t** matched)
{
    for (const km_module_node_t* node = km_module_list(); node != nullptr; node = node->next)
    {
        if (node->context == nullptr || node->context->name == nullptr)
        {
            continue;
        }
        const size_t name = strlen(node->context->name);
        if (strncmp(command, node->context->name, name) != 0 ||
            (strncmp(command + name, "_sync ", 6) != 0 && strncmp(command + name, "_vd_sync ", 9) != 0))
        {
            continue;
        }
        *matched = node;
        return node->context->sync != nullptr ? node->context->sync(command, length) : 0;
    }
    return -1;
}

// A connection whose request is in, or that ended before: answered (or not, as the request
// asks), or closed with the reason logged.
void answerRequest(TV_FramedIntake::Request& request, int timeout)
{
    const int fd = request.fd;
    switch (request.outcome)
    {
        case TV_FramedIntake::TV_INTAKE_TIMED_OUT:
            // Throttled: a crowd of silent local clients must not flood the log.
            TV_RejectionLogf(false,
                             "At kmcom_main(): a local client sent nothing for %d seconds before completing its request.",
                             timeout);
            break;
        case TV_FramedIntake::TV_INTAKE_OVERSIZED:
            merror("At kmcom_main(): TV_RecvSecureTCP(): response size is bigger than expected");
            break;
        case TV_FramedIntake::TV_INTAKE_FAILED:
            merror("At kmcom_main(): TV_RecvSecureTCP(): %s", strerror(request.error));
            break;
        case TV_FramedIntake::TV_INTAKE_EMPTY: mdebug1("Empty message from local client."); break;
        case TV_FramedIntake::TV_INTAKE_COMPLETE:
        {
            if (TV_SetSendTimeout(fd, timeout) != 0)
            {
                mdebug1("At kmcom_main(): could not set the socket timeout: %s (%d)", strerror(errno), errno);
            }
            char* answer = nullptr;
            const size_t length = kmcom_dispatch(request.data.data(), request.length, &answer);
            if (answer != nullptr && length > 0)
            {
                TV_SendSecureTCP(fd, static_cast<uint32_t>(length), answer);
            }
            free(answer);
            break;
        }
    }
    close(fd);
}
} // namespace

size_t kmcom_getconfig(const char* section, char** answer)
{
    if (strcmp(section, "kmodules") == 0)
    {
        return answerJson("ok ", km_dump_modules(), answer);
    }
    if (strcmp(section, "internal_options") == 0)
    {
        return answerJson("ok ", km_dump_internal_options(), answer);
    }
    mdebug1("At KMCOM getconfig: Could not get '%s' section", section);
    return answerWith("err Could not get requested section", answer);
}

size_t km_module_query(const char* text, char** answer)
{
    const char* blank = strchr(text, ' ');
    if (blank == nullptr)
    {
        return queryError(1, "Module query needs arguments", answer);
    }
    const std::string name(text, static_cast<size_t>(blank - text));
    km_module_node_t* node = km_find_module(name.c_str());
    if (node == nullptr)
    {
        return queryError(2, "Module not found or not configured", answer);
    }
    if (node->context->query == nullptr)
    {
        return queryError(3, "This module does not support queries", answer);
    }
    const size_t length = node->context->query(node->data, blank + 1, answer);
    if (length == 0)
    {
        free(*answer);
        *answer = nullptr;
    }
    return length;
}

int modulesSync(const char* command, size_t length)
{
    int result = -1;
    const km_module_node_t* matched = nullptr;
    for (int attempt = 1; attempt <= kSyncAttempts; ++attempt)
    {
        if (attempt > 1)
        {
            usleep(static_cast<useconds_t>((attempt - 1) * 500));
            mdebug1("KModules is not ready. Retry %d", attempt - 1);
        }
        matched = nullptr;
        result = syncOnce(command, length, &matched);
        if (result == 0)
        {
            return 0;
        }
        if (km_shutdown_flag.load() != 0)
        {
            mdebug1("At modulesSync(): skipping sync for module '%s' (%d): the agent is shutting down.",
                    matched != nullptr && matched->tag != nullptr ? matched->tag : "", result);
            return result;
        }
    }
    merror("At modulesSync(): Unable to sync module '%s': (%d)",
           matched != nullptr && matched->tag != nullptr ? matched->tag : "", result);
    return result;
}

size_t kmcom_dispatch(char* command, size_t length, char** answer)
{
    *answer = nullptr;
    if (strncmp(command, "getconfig", 9) == 0)
    {
        const char* blank = strchr(command, ' ');
        if (blank == nullptr)
        {
            mdebug1("KMCOM getconfig needs arguments.");
            return answerWith("err KMCOM getconfig needs arguments", answer);
        }
        return kmcom_getconfig(blank + 1, answer);
    }
    if (strcmp(command, "getallconfig") == 0)
    {
        return getallconfig(answer);
    }
    if (strncmp(command, "query ", 6) == 0)
    {
        return km_module_query(command + 6, answer);
    }
    if (modulesSync(command, length) == 0)
    {
        return 0;
    }
    mdebug1("At KMCOM sync: Could not sync '%s' buffer", command);
    mdebug1("KMCOM Unrecognized command '%s'.", command);
    return answerWith("err Unrecognized command", answer);
}

void* kmcom_main(void*)
{
    mdebug1("Local requests thread ready");
    const int listener =
        TV_BindUnixDomainWithPerms(KM_QUERY_SOCK, SOCK_STREAM, kMessageMax, getuid(), km_socket_group(), 0660);
    if (listener < 0)
    {
        merror("Unable to bind to socket '%s': (%d) %s.", KM_QUERY_SOCK, errno, strerror(errno));
        return nullptr;
    }
    // Requests are read side by side, each within socket_timeout for its whole frame: a client
    // that stalls or trickles delays no other one.
    const int timeout = km_host_options()->socket_timeout;
    TV_FramedIntake intake(kMessageMax, kMaxPending, "At kmcom_main(): accept(): %s");
    std::vector<TV_FramedIntake::Request> done;
    for (;;)
    {
        if (km_shutdown_flag.load() != 0)
        {
            mdebug1("Local server thread finished.");
            close(listener);
            // A stopped host leaves no socket behind for clients to find.
            unlink(KM_QUERY_SOCK);
            return nullptr;
        }
        done.clear();
        // Slices of a second, for the shutdown flag.
        if (intake.wait(listener, timeout * 1000, 1000, done) < 0)
        {
            km_critical(KM_LOG_TAG, "At kmcom_main(): select(): %s", strerror(errno));
        }
        for (auto& request : done)
        {
            answerRequest(request, timeout);
        }
    }
}
