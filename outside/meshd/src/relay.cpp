// The cluster relay stand-in: framed "sendsync" requests forwarded to the master's socket.
#include <meshd/relay.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr size_t kMaxMessage = 65536;

void answerError(int sock)
{
    const char* text = "Cannot communicate with master";
    TV_SendSecureTCPCluster(sock, "err", text, strlen(text));
}

// The master's answer to one message, or empty when it cannot be reached.
std::string forward(const char* master, const std::string& message)
{
    const int sock = TV_ConnectUnixDomain(master, SOCK_STREAM, static_cast<int>(kMaxMessage));
    if (sock < 0)
    {
        return {};
    }
    std::string answer;
    TV_SetRecvTimeout(sock, 30, 0);
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(message.size()), message.data()) == 0)
    {
        std::string buffer(kMaxMessage + 1, '\0');
        const int length = TV_RecvSecureTCP(sock, buffer.data(), static_cast<uint32_t>(buffer.size()));
        // Zero and negative lengths leave the answer empty, which serve turns into the error word.
        if (length > 0)
        {
            answer.assign(buffer.data(), static_cast<size_t>(length));
        }
    }
    close(sock);
    return answer;
}

// Handles one request on a connection that the caller opened and will close.
void serve(int sock, const char* master)
{
    TV_SetRecvTimeout(sock, 30, 0);
    // One byte more than the receive limit, so a request of full length still fits with a
    // terminator after it.
    std::string buffer(TV_CLUSTER_MAX_DATA + 1, '\0');
    const int length = TV_RecvSecureClusterTCP(sock, buffer.data(), TV_CLUSTER_MAX_DATA);
    // With nothing received there is no request to answer, so the connection ends without an error
    // word.
    if (length <= 0)
    {
        return;
    }
    buffer.resize(static_cast<size_t>(length));
    cJSON* request = cJSON_Parse(buffer.c_str());
    // Text that is not JSON gives a null request; the cJSON lookups and type checks accept null,
    // so it falls through to the error answer without a test of its own.
    const cJSON* daemon = cJSON_GetObjectItem(request, "daemon_name");
    const cJSON* message = cJSON_GetObjectItem(request, "message");
    std::string answer;
    // The type check comes first because valuestring is only set for a string.
    if (cJSON_IsString(daemon) && strcmp(daemon->valuestring, "enrolld") == 0 && cJSON_IsObject(message))
    {
        char* text = cJSON_PrintUnformatted(message);
        answer = forward(master, text ? text : "");
        // forward has returned by now and worked on its own string copy, so the printed text can
        // go.
        free(text);
    }
    // The daemon and message pointers belong to this tree and are not used past here.
    cJSON_Delete(request);
    // Empty stands for every failure: unparsable request, another daemon name, a message that is
    // no object, or a master that gave no answer.
    if (answer.empty())
    {
        answerError(sock);
        return;
    }
    TV_SendSecureTCPCluster(sock, "json", answer.data(), answer.size());
}
} // namespace

int meshd_relay_run(const char* listen_path, const char* master_auth_path, const std::atomic<int>* running)
{
    const int listener = TV_BindUnixDomain(listen_path, SOCK_STREAM, static_cast<int>(kMaxMessage));
    if (listener < 0)
    {
        merror("Unable to bind to socket '%s': %s", listen_path, strerror(errno));
        return -1;
    }
    while (running->load())
    {
        // select overwrites the set, and on Linux the timeout too, so both are filled in again on
        // each pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener, &set);
        // 200000 microseconds: an idle relay looks at the running flag about five times a second.
        timeval wait {0, 200000};
        // A timeout (0) and an error such as a signal's interruption (-1) both lead back to the
        // check of the running flag.
        if (select(listener + 1, &set, nullptr, nullptr, &wait) <= 0)
        {
            continue;
        }
        const int sock = accept(listener, nullptr, nullptr);
        if (sock >= 0)
        {
            // One request at a time: the relay only serves tests of worker paths.
            serve(sock, master_auth_path);
            close(sock);
        }
    }
    close(listener);
    // Closing a Unix socket leaves its file in place, so the path is removed separately.
    unlink(listen_path);
    return 0;
}
