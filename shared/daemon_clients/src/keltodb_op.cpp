// The kdb.sock client: connects with time-outs and attempts, one framed query and answer,
// a connection closed by the daemon reconnected once.
#include <daemon_clients/keltodb_op.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <shared/debug_op.h>
#include <shared/sig_op.h>
#include <tv_net/tv_net.h>

#include "fail_log.h"

namespace
{
kelto_clock_t g_clock = kelto_clock_or_real(nullptr);

int connectBy(int timeout)
{
    return timeout > 0 ? kdbc_connect_timeout(timeout) : kdbc_connect();
}

// The daemon closed the connection: it closes idle ones, and a restart closes them all.
// The caller reconnects, and reports only what then fails.
bool connectionLost(int error)
{
    return error == EPIPE || error == ECONNRESET;
}
} // namespace

void kdbc_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}

int kdbc_connect_timeout(int timeout)
{
    const int sock = TV_ConnectUnixDomain(KDB_LOCAL_SOCK, SOCK_STREAM, KDB_MAX_MSG_SIZE);
    if (sock < 0)
    {
        return -1;
    }
    if (TV_SetSendTimeout(sock, timeout) < 0 || TV_SetRecvTimeout(sock, timeout, 0) < 0)
    {
        merror("Cannot set timeouts on socket '%s': %s (%d)", KDB_LOCAL_SOCK, strerror(errno), errno);
        close(sock);
        return -1;
    }
    return sock;
}

int kdbc_connect_with_attempts(int attempts)
{
    int sock = -1;
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        sock = TV_ConnectUnixDomain(KDB_LOCAL_SOCK, SOCK_STREAM, KDB_MAX_MSG_SIZE);
        if (sock >= 0)
        {
            return sock;
        }
        if (SIGShutdownRequested())
        {
            break;
        }
        if (errno == ENOENT)
        {
            minfo("Cannot find '%s'. Waiting %d seconds to reconnect.", KDB_LOCAL_SOCK, attempt);
        }
        else
        {
            minfo("Cannot connect to '%s': %s (%d). Waiting %d seconds to reconnect.", KDB_LOCAL_SOCK,
                  strerror(errno), errno, attempt);
        }
        g_clock.pause_ms(static_cast<int64_t>(attempt) * 1000);
    }
    mfail("Unable to connect to socket '%s'.", KDB_LOCAL_SOCK);
    return sock;
}

int kdbc_connect(void)
{
    return kdbc_connect_with_attempts(5);
}

int kdbc_query(int sock, const char* query, char* response, size_t size)
{
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(query) + 1), query) < 0)
    {
        const int error = errno;
        if (error == EAGAIN)
        {
            merror("database socket is full");
        }
        else if (!connectionLost(error))
        {
            mfail("Cannot send message: (%d) '%s'.", error, strerror(error));
        }
        errno = error; // the caller tells a lost connection by it
        return -2;
    }
    // The last byte always stays for the NUL: an answer that needs it is too large.
    const int received = TV_RecvSecureTCP(sock, response, static_cast<uint32_t>(size - 1));
    if (received == TV_SOCKERR)
    {
        merror("Cannot receive message: response size is bigger than expected");
        errno = EMSGSIZE;
        return -1;
    }
    if (received == 0)
    {
        // Every answer carries a status word: none means the daemon closed the connection,
        // as an idle close does that crossed the request.
        errno = ECONNRESET;
        return -1;
    }
    if (received < 0)
    {
        const int error = errno;
        if (!connectionLost(error))
        {
            mfail("Cannot receive message: %s (%d)", strerror(error), error);
        }
        errno = error;
        return -1;
    }
    response[received] = '\0';
    response[size - 1] = '\0';
    return 0;
}

int kdbc_query_ex_timeout(int* sock, const char* query, char* response, size_t size, int timeout)
{
    if (*sock < 0)
    {
        *sock = connectBy(timeout);
        if (*sock < 0)
        {
            mfail("Unable to connect to socket '%s'.", KDB_LOCAL_SOCK);
            return -2;
        }
    }
    const int result = kdbc_query(*sock, query, response, size);
    if (result == 0)
    {
        return 0;
    }
    const int error = errno;
    if (error == EAGAIN)
    {
        merror("database socket is full");
        return result;
    }
    if (error == EMSGSIZE)
    {
        // The unread rest of that answer would be taken for the next one.
        kdbc_close(sock);
        return result;
    }
    if (connectionLost(error))
    {
        kdbc_close(sock);
        if (SIGShutdownRequested())
        {
            mdebug1("Connection with kelto-manager-db lost while shutting down.");
            return result;
        }
        mdebug1("Connection with kelto-manager-db closed (%s). Reconnecting.", strerror(error));
        *sock = connectBy(timeout);
        if (*sock < 0)
        {
            mfail("Connection with kelto-manager-db lost and it could not be reconnected.");
            return result;
        }
        const int retried = kdbc_query(*sock, query, response, size);
        if (retried != 0 && connectionLost(errno))
        {
            const int again = errno;
            kdbc_close(sock);
            mfail("Connection with kelto-manager-db lost again after reconnecting: %s (%d)", strerror(again), again);
            errno = again;
        }
        return retried;
    }
    mfail("Cannot %s message: (%d) '%s'.", result == -2 ? "send" : "receive", error, strerror(error));
    return result;
}

int kdbc_query_ex(int* sock, const char* query, char* response, size_t size)
{
    return kdbc_query_ex_timeout(sock, query, response, size, 0);
}

int kdbc_parse_result(char* result, char** payload)
{
    char* blank = strchr(result, ' ');
    if (blank != nullptr)
    {
        *blank = '\0';
    }
    if (payload != nullptr)
    {
        *payload = blank != nullptr ? blank + 1 : result;
    }
    if (strcmp(result, "ok") == 0)
    {
        return KDBC_OK;
    }
    if (strcmp(result, "err") == 0)
    {
        return KDBC_ERROR;
    }
    if (strcmp(result, "ign") == 0)
    {
        return KDBC_IGNORE;
    }
    if (strcmp(result, "due") == 0)
    {
        return KDBC_DUE;
    }
    return KDBC_UNKNOWN;
}

int kdbc_query_parse(int* sock, const char* query, char* response, size_t size, char** payload)
{
    char* answer = nullptr;
    const int result = kdbc_query_ex(sock, query, response, size);
    if (result == -2)
    {
        mfail("Unable to connect to socket '%s'", KDB_LOCAL_SOCK);
    }
    else if (result == -1)
    {
        mfail("No response from kelto-manager-db.");
    }
    if (result != 0)
    {
        if (payload != nullptr)
        {
            *payload = nullptr;
        }
        return KDBC_ERROR;
    }
    const int status = kdbc_parse_result(response, &answer);
    if (status == KDBC_ERROR)
    {
        merror("Bad response from kelto-manager-db: %s", answer);
    }
    if (payload != nullptr)
    {
        *payload = answer;
    }
    return status;
}

cJSON* kdbc_query_parse_json(int* sock, const char* query, char* response, size_t size)
{
    char* payload = nullptr;
    if (kdbc_query_parse(sock, query, response, size, &payload) != KDBC_OK)
    {
        return nullptr;
    }
    return cJSON_Parse(payload);
}

int kdbc_close(int* sock)
{
    if (*sock < 0)
    {
        return 0;
    }
    const int result = close(*sock);
    *sock = -1;
    return result;
}
