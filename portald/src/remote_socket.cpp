// The local command socket: reads each connection's framed request within its
// deadline, answers the JSON commands (configuration, group assignment) and
// hands legacy agent texts to the request relay.
#include <portald/remote_socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/config_dump.h>
#include <portald/relay/relay.h>
#include <portald/daemon_config/settings.h>
#include <portald/shared_groups/group_assign.h>
#include <portald/state.h>
#include <shared/debug_op.h>
#include <tv_net/framed_intake.h>
#include <tv_net/rejection_log.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr uint32_t kMaxRequest = PORTALD_MAX_FRAME;
constexpr const char* kLegacyDisabled = "err Legacy delivery disabled";
constexpr int kRequestSeconds = 5;
// Connections read side by side: beyond this, a newer one takes the room of the oldest.
constexpr size_t kMaxPendingRequests = 128;
int g_request_timeout_ms = kRequestSeconds * 1000;

char* answer(int code, const char* message)
{
    return remcom_build_response(code, message, nullptr);
}

char* getconfig(const cJSON* parameters)
{
    const cJSON* section = cJSON_GetObjectItem(parameters, "section");
    if (!cJSON_IsString(section))
    {
        return answer(6, "Empty section");
    }
    cJSON* data = nullptr;
    if (strcmp(section->valuestring, "remote") == 0)
    {
        data = portald_getconfig_remote();
    }
    else if (strcmp(section->valuestring, "internal") == 0)
    {
        data = portald_getconfig_internal();
    }
    else if (strcmp(section->valuestring, "global") == 0)
    {
        data = portald_getconfig_global();
    }
    if (data == nullptr)
    {
        return answer(7, "Unrecognized or not configured section");
    }
    return remcom_build_response(0, "ok", data);
}

char* assigngroup(const cJSON* parameters)
{
    const cJSON* agent = cJSON_GetObjectItem(parameters, "agent");
    const cJSON* md5 = cJSON_GetObjectItem(parameters, "md5");
    if (!cJSON_IsString(agent) || !cJSON_IsString(md5))
    {
        return answer(8, "Invalid agent or md5 parameter");
    }
    return remcom_build_response(0, "ok", assign_group_to_agent(agent->valuestring, md5->valuestring));
}

// A connection whose request is in, or that ended before: answered, handed to the relay,
// or closed with the reason logged.
void answerRequest(const TV_FramedIntake::Request& request)
{
    const int sock = request.fd;
    switch (request.outcome)
    {
        case TV_FramedIntake::TV_INTAKE_OVERSIZED:
            merror("At TV_RecvSecureTCP(): response size is bigger than expected");
            close(sock);
            return;
        case TV_FramedIntake::TV_INTAKE_FAILED:
            merror("At TV_RecvSecureTCP(): '%s'", strerror(request.error));
            close(sock);
            return;
        case TV_FramedIntake::TV_INTAKE_TIMED_OUT:
            // Throttled: a crowd of silent local clients must not flood the log.
            TV_RejectionLogf(false, "At TV_RecvSecureTCP(): '%s'", strerror(request.error));
            close(sock);
            return;
        case TV_FramedIntake::TV_INTAKE_EMPTY:
            mdebug1("Empty message from local client");
            close(sock);
            return;
        case TV_FramedIntake::TV_INTAKE_COMPLETE: break;
    }
    // An answer to a requester that stopped reading must not hold this thread or a dispatcher.
    TV_SetSendTimeout(sock, kRequestSeconds);
    const char* text = request.data.data();
    if (text[0] == '{')
    {
        char* reply = remcom_dispatch(text);
        TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(reply)), reply);
        free(reply);
        close(sock);
        return;
    }
    if (portald_remote.legacy_enabled)
    {
        req_sender(sock, text, request.length);
        return;
    }
    TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(kLegacyDisabled)), kLegacyDisabled);
    close(sock);
}
} // namespace

char* remcom_build_response(int code, const char* message, cJSON* data)
{
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "error", code);
    cJSON_AddStringToObject(root, "message", message);
    cJSON_AddItemToObject(root, "data", data != nullptr ? data : cJSON_CreateObject());
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return text;
}

char* remcom_dispatch(const char* request)
{
    cJSON* root = cJSON_ParseWithOpts(request, nullptr, false);
    if (root == nullptr)
    {
        return answer(2, "Invalid JSON input");
    }
    char* out = nullptr;
    const cJSON* command = cJSON_GetObjectItem(root, "command");
    const cJSON* parameters = cJSON_GetObjectItem(root, "parameters");
    if (!cJSON_IsString(command))
    {
        out = answer(3, "Empty command");
    }
    else if (strcmp(command->valuestring, "getstats") == 0)
    {
        out = remcom_build_response(0, "ok", rem_create_state_json());
    }
    else if (strcmp(command->valuestring, "getconfig") != 0 && strcmp(command->valuestring, "assigngroup") != 0)
    {
        out = answer(4, "Unrecognized command");
    }
    else if (!cJSON_IsObject(parameters))
    {
        out = answer(5, "Empty parameters");
    }
    else
    {
        out = command->valuestring[0] == 'g' ? getconfig(parameters) : assigngroup(parameters);
    }
    cJSON_Delete(root);
    return out;
}

void TEST_remcom_serve(int sock)
{
    TV_FramedIntake intake(kMaxRequest, 1);
    intake.add(sock, g_request_timeout_ms);
    std::vector<TV_FramedIntake::Request> done;
    while (done.empty())
    {
        if (intake.wait(-1, g_request_timeout_ms, -1, done) < 0)
        {
            // The intake closes the connection.
            merror("At TV_RecvSecureTCP(): '%s'", strerror(errno));
            return;
        }
    }
    answerRequest(done.front());
}

void TEST_remcom_set_request_timeout_ms(int milliseconds)
{
    g_request_timeout_ms = milliseconds > 0 ? milliseconds : kRequestSeconds * 1000;
}

void* remcom_main(void* unused)
{
    (void)unused;
    mdebug1("Local requests thread ready");
    const int listener = TV_BindUnixDomain(PORTALD_REMOTE_SOCKET, SOCK_STREAM, kMaxRequest);
    if (listener < 0)
    {
        merror("Unable to bind to socket '%s': (%d) '%s'", PORTALD_REMOTE_SOCKET, errno, strerror(errno));
        return nullptr;
    }
    // Requests are read side by side, each with its own deadline for its whole frame: a client
    // that stalls or trickles delays no other one.
    TV_FramedIntake intake(kMaxRequest, kMaxPendingRequests, "At accept(): '%s'");
    std::vector<TV_FramedIntake::Request> done;
    for (;;)
    {
        done.clear();
        if (intake.wait(listener, g_request_timeout_ms, -1, done) < 0)
        {
            merror_exit("At select(): '%s'", strerror(errno));
        }
        for (const auto& request : done)
        {
            answerRequest(request);
        }
    }
}
