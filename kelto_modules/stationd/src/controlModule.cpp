// The control module: control.sock's commands run through the service-control program.
#include <stationd/controlModule.h>

#include <cJSON.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/pthreads_op.h>
#include <tv_net/accept_pause.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr int kMessageSize = 65536;
constexpr int kRecvTimeout = 3;
constexpr size_t kLogTextSize = 527;
int g_statusTimeoutMs = 5000;

char* copyText(const char* text, size_t* length)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    *length = strlen(copy);
    return copy;
}

size_t answerWith(const char* text, char** answer)
{
    size_t length = 0;
    *answer = copyText(text, &length);
    return length;
}

void* reapChild(void* data)
{
    const auto child = static_cast<pid_t>(reinterpret_cast<intptr_t>(data));
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    return nullptr;
}

// The child keeps running on its own; a thread collects it whatever it answered.
void handOverChild(pid_t child)
{
    if (CreateThread(reapChild, reinterpret_cast<void*>(static_cast<intptr_t>(child))) != 1)
    {
        mtwarn(KM_CONTROL_TAG, "Cannot create service control reaper thread for PID '%d'", child);
        waitpid(child, nullptr, WNOHANG);
    }
}

[[noreturn]] void runServiceControl(int status_fd, const char* action)
{
    // dup2 clears close-on-exec; a pipe end that already is 3 keeps it unless cleared here.
    if (status_fd == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(status_fd, 3) != 3)
    {
        _exit(1);
    }
    // Only 0 to 3 reach the privileged program: no client connection, socket or log.
    close_range(4, ~0U, 0);
    execl(KM_SERVICE_CONTROL, KM_SERVICE_CONTROL, action, static_cast<char*>(nullptr));
    _exit(1);
}

bool peerAllowed(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    {
        return false;
    }
    return peer.uid == 0 || peer.uid == getuid();
}

void serve(int fd)
{
    if (!peerAllowed(fd))
    {
        mtwarn(KM_CONTROL_TAG, "Rejected unauthorized control socket peer.");
        return;
    }
    if (TV_SetRecvTimeout(fd, kRecvTimeout, 0) != 0)
    {
        mtwarn(KM_CONTROL_TAG, "Cannot set a receive timeout on a control socket client: %s", strerror(errno));
    }
    std::vector<char> buffer(kMessageSize + 1, '\0');
    errno = 0;
    if (TV_RecvUnix(fd, kMessageSize, buffer.data()) == 0)
    {
        if (errno == EAGAIN)
        {
            mtwarn(KM_CONTROL_TAG, "A local client sent no command within %d seconds; connection closed.",
                   kRecvTimeout);
        }
        else
        {
            mtinfo(KM_CONTROL_TAG, "Empty message from local client.");
        }
        return;
    }
    char* answer = nullptr;
    km_control_dispatch(buffer.data(), &answer);
    TV_SendUnix(fd, answer, 0);
    free(answer);
}

cJSON* controlDump(const void*)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* control = cJSON_AddObjectToObject(root, "kelto_control");
    cJSON_AddStringToObject(control, "enabled", "yes");
    return root;
}

void controlDestroy(void*)
{
}

int controlStop(void*)
{
    km_shutdown_flag.store(1);
    return 0;
}
} // namespace

const km_module_ops_t km_control_ops = {
    "control", km_control_main, controlDestroy, controlDump, nullptr, controlStop, nullptr,
};

km_module_node_t* km_control_read(void)
{
    return km_new_module(&km_control_ops, "control", nullptr);
}

void TEST_km_control_set_status_timeout(int milliseconds)
{
    g_statusTimeoutMs = milliseconds;
}

const char* km_control_log_text(const char* text, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
    {
        return "";
    }
    buffer[0] = '\0';
    if (text == nullptr)
    {
        return buffer;
    }
    size_t used = 0;
    size_t taken = 0;
    for (; taken < 128 && text[taken] != '\0'; ++taken)
    {
        const auto c = static_cast<unsigned char>(text[taken]);
        char piece[5];
        switch (c)
        {
            case '\t': snprintf(piece, sizeof piece, "\\t"); break;
            case '\n': snprintf(piece, sizeof piece, "\\n"); break;
            case '\r': snprintf(piece, sizeof piece, "\\r"); break;
            case '\\': snprintf(piece, sizeof piece, "\\\\"); break;
            default:
                if (c >= 0x20 && c <= 0x7e)
                {
                    snprintf(piece, sizeof piece, "%c", c);
                }
                else
                {
                    snprintf(piece, sizeof piece, "\\x%02x", c);
                }
        }
        const size_t length = strlen(piece);
        if (used + length + 1 > size)
        {
            break;
        }
        memcpy(buffer + used, piece, length);
        used += length;
    }
    buffer[used] = '\0';
    static constexpr char kTruncated[] = "...[truncated]";
    if (text[taken] != '\0' && size - used >= sizeof kTruncated)
    {
        memcpy(buffer + used, kTruncated, sizeof kTruncated);
    }
    return buffer;
}

size_t km_control_dispatch(const char* command, char** answer)
{
    char printable[kLogTextSize];
    if (const char* blank = strchr(command, ' '))
    {
        const std::string head(command, static_cast<size_t>(blank - command));
        mtwarn(KM_CONTROL_TAG, "Unexpected arguments for command: '%s'",
               km_control_log_text(head.c_str(), printable, sizeof printable));
        return answerWith("err Unexpected arguments", answer);
    }
    mtdebug2(KM_CONTROL_TAG, "Dispatching command: '%s'", km_control_log_text(command, printable, sizeof printable));
    if (strcmp(command, "restart") == 0 || strcmp(command, "reload") == 0)
    {
        return km_control_execute_action(command, answer);
    }
    mterror(KM_CONTROL_TAG, "Unknown command: '%s'", km_control_log_text(command, printable, sizeof printable));
    return answerWith("Err", answer);
}

size_t km_control_execute_action(const char* action, char** answer)
{
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0)
    {
        mterror(KM_CONTROL_TAG, "Cannot create service control status pipe for %s: %s (%d)", action,
                strerror(errno), errno);
        return answerWith("err Cannot create service control pipe", answer);
    }
    const pid_t child = fork();
    if (child < 0)
    {
        const int error = errno;
        close(status[0]);
        close(status[1]);
        mterror(KM_CONTROL_TAG, "Cannot fork service control for %s: %s (%d)", action, strerror(error), error);
        return answerWith("err Cannot fork", answer);
    }
    if (child == 0)
    {
        close(status[0]);
        runServiceControl(status[1], action);
    }
    close(status[1]);
    pollfd watched {status[0], POLLIN | POLLHUP, 0};
    int ready = 0;
    do
    {
        ready = poll(&watched, 1, g_statusTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0)
    {
        char byte = 0;
        ssize_t got = 0;
        do
        {
            got = read(status[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        close(status[0]);
        handOverChild(child);
        if (got == 1 && byte == '1')
        {
            return answerWith("ok accepted", answer);
        }
    }
    else
    {
        close(status[0]);
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    mterror(KM_CONTROL_TAG, "Privileged service control rejected or could not execute '%s'", action);
    return answerWith("err Service control rejected action", answer);
}

void* km_control_main(void*)
{
    mtinfo(KM_CONTROL_TAG, "Starting control thread.");
    const int listener =
        TV_BindUnixDomainWithPerms(KM_CONTROL_SOCK, SOCK_STREAM, kMessageSize, getuid(), km_socket_group(), 0660);
    if (listener < 0)
    {
        mterror(KM_CONTROL_TAG, "Unable to bind to socket '%s': (%d) %s.", KM_CONTROL_SOCK, errno, strerror(errno));
        return nullptr;
    }
    TV_AcceptPause acceptPause("At process_control(): accept(): %s", portald::common::steadyNowNs, KM_CONTROL_TAG);
    while (km_shutdown_flag.load() == 0)
    {
        const int ready = km_wait_readable(listener);
        if (ready < 0)
        {
            km_critical(KM_CONTROL_TAG, "At process_control(): select(): %s", strerror(errno));
        }
        if (ready == 0)
        {
            continue;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            // One client at a time: there is no idle connection to let go when descriptors run out.
            acceptPause.failed(errno);
            usleep(static_cast<useconds_t>(acceptPause.pauseLeftMs()) * 1000);
            continue;
        }
        serve(fd);
        close(fd);
    }
    close(listener);
    unlink(KM_CONTROL_SOCK);
    return nullptr;
}
