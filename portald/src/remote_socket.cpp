#include <portald/remote_socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <cjson/cJSON.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <portald/config_dump.h>
#include <portald/group_assign.h>
#include <portald/relay.h>
#include <portald/settings.h>
#include <portald/state.h>
#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr uint32_t kMaxRequest = PORTALD_MAX_FRAME;
constexpr const char* kLegacyDisabled = "err Legacy delivery disabled";
constexpr int kRequestSeconds = 5;
int g_request_timeout_ms = kRequestSeconds * 1000;

int64_t monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads exactly count bytes before the deadline: count, 0 at end of file, -1 on a
// failure or the deadline (errno ETIMEDOUT).
ssize_t readBefore(int sock, char* out, size_t count, int64_t deadline)
{
    size_t got = 0;
    while (got < count)
    {
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
        {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd wait {sock, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
        {
            return -1;
        }
        if (ready <= 0)
        {
            continue;
        }
        const ssize_t n = recv(sock, out + got, count - got, 0);
        if (n == 0)
        {
            return 0;
        }
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
            {
                continue;
            }
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// One framed request within the time bound: its length, 0 when the peer closed or
// sent an empty frame, -1 on failure, TV_SOCKERR for a frame over the limit.
int receiveRequest(int sock, char* buffer)
{
    const int64_t deadline = monotonicMs() + g_request_timeout_ms;
    uint32_t header = 0;
    ssize_t got = readBefore(sock, reinterpret_cast<char*>(&header), sizeof header, deadline);
    if (got <= 0)
    {
        return static_cast<int>(got);
    }
    const uint32_t length = tv_len_from_wire(header);
    if (length > kMaxRequest)
    {
        return TV_SOCKERR;
    }
    if (length == 0)
    {
        return 0;
    }
    got = readBefore(sock, buffer, length, deadline);
    return got <= 0 ? static_cast<int>(got) : static_cast<int>(length);
}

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

void remcom_serve(int sock)
{
    // An answer to a requester that stopped reading must not hold this thread or a dispatcher.
    TV_SetSendTimeout(sock, kRequestSeconds);
    std::vector<char> buffer(kMaxRequest + 1, '\0');
    const int length = receiveRequest(sock, buffer.data());
    if (length == TV_SOCKERR)
    {
        merror("At TV_RecvSecureTCP(): response size is bigger than expected");
        close(sock);
        return;
    }
    if (length < 0)
    {
        merror("At TV_RecvSecureTCP(): '%s'", strerror(errno));
        close(sock);
        return;
    }
    if (length == 0)
    {
        mdebug1("Empty message from local client");
        close(sock);
        return;
    }
    if (buffer[0] == '{')
    {
        char* text = remcom_dispatch(buffer.data());
        TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(text)), text);
        free(text);
        close(sock);
        return;
    }
    if (portald_remote.legacy_enabled)
    {
        req_sender(sock, buffer.data(), static_cast<size_t>(length));
        return;
    }
    TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(kLegacyDisabled)), kLegacyDisabled);
    close(sock);
}

void remcom_set_request_timeout_ms(int milliseconds)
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
    for (;;)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        if (select(listener + 1, &readable, nullptr, nullptr, nullptr) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            merror_exit("At select(): '%s'", strerror(errno));
        }
        const int sock = accept(listener, nullptr, nullptr);
        if (sock < 0)
        {
            if (errno != EINTR)
            {
                merror("At accept(): '%s'", strerror(errno));
            }
            continue;
        }
        remcom_serve(sock);
    }
}
