// The kdb.sock client: connects with time-outs and attempts, one framed query and answer,
// a connection closed by the daemon reconnected, and the request sent again, until the
// caller's time-out.
#include <daemon_clients/keltodb_op.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <shared/debug_op.h>
#include <shared/sig_op.h>
#include <socket_vocabulary/kdb_request_id.h>
#include <socket_vocabulary/kdb_vocabulary.h>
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

// How long a lost connection is reconnected when the caller set no time-out: as long as
// the connection attempts wait.
constexpr int kReconnectSeconds = 15;
constexpr int64_t kFirstPauseMs = 50;

// A query as it goes on the wire: its text and NUL and, for a word that changes the
// database, a request id that its resends share.
class Request
{
public:
    explicit Request(const char* query)
        : m_text(query)
    {
        m_text.push_back('\0');
        if (changesTheDatabase(query))
        {
            m_text += kdb_vocabulary::nextRequestId();
        }
    }
    ~Request() { explicit_bzero(m_text.data(), m_text.size()); } // it may carry a secret
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    const char* payload() const { return m_text.data(); }
    size_t length() const { return m_text.size(); }

private:
    static bool changesTheDatabase(const char* query)
    {
        const std::string_view text(query);
        const std::string_view actor(kdb_vocabulary::kActor);
        if (text.size() <= actor.size() || text.substr(0, actor.size()) != actor || text[actor.size()] != ' ')
        {
            return false;
        }
        const std::string_view rest = text.substr(actor.size() + 1);
        const kdb_vocabulary::Word* word = kdb_vocabulary::find(rest.substr(0, rest.find(' ')));
        return word != nullptr && kdb_vocabulary::changes(*word);
    }

    std::string m_text;
};

// The send and receive time-outs of a connection.
struct Timeouts
{
    timeval send {};
    timeval receive {};

    void applyTo(int sock) const
    {
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    }
};

Timeouts timeoutsOf(int sock)
{
    Timeouts out;
    socklen_t length = sizeof(out.send);
    getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &out.send, &length);
    length = sizeof(out.receive);
    getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &out.receive, &length);
    return out;
}

// One framed payload out, one answer in.
int exchange(int sock, const char* payload, size_t length, char* response, size_t size)
{
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(length), payload) < 0)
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
    return exchange(sock, query, strlen(query) + 1, response, size);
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
    const Request request(query);
    int result = exchange(*sock, request.payload(), request.length(), response, size);
    if (result == 0)
    {
        return 0;
    }
    int error = errno;
    // A new connection keeps the caller's time-outs, so that a database that takes it and
    // never answers costs no more than the first one did.
    const Timeouts kept = timeoutsOf(*sock);
    // Whatever that query left on the connection (the rest of an answer, or a late one)
    // would be read as the next query's answer: a query without its answer closes it.
    kdbc_close(sock);
    if (error == EAGAIN)
    {
        merror("database socket is full");
        return result;
    }
    if (error == EMSGSIZE)
    {
        return result;
    }
    if (!connectionLost(error))
    {
        mfail("Cannot %s message: (%d) '%s'.", result == -2 ? "send" : "receive", error, strerror(error));
        errno = error;
        return result;
    }
    if (SIGShutdownRequested())
    {
        mdebug1("Connection with kelto-manager-db lost while shutting down.");
        return result;
    }
    mdebug1("Connection with kelto-manager-db closed (%s). Reconnecting.", strerror(error));
    // A daemon that is going away may still take a connection and then reset it; the one
    // that replaces it answers. The request goes again, under its id, until one answers.
    const int64_t budget = int64_t {timeout > 0 ? timeout : kReconnectSeconds} * 1000;
    const int64_t deadline = g_clock.steady_ms() + budget;
    int64_t paused = 0;
    bool connected = false;
    for (int64_t pause = kFirstPauseMs;; pause = std::min<int64_t>(pause * 2, 1000))
    {
        *sock = timeout > 0 ? kdbc_connect_timeout(timeout)
                            : TV_ConnectUnixDomain(KDB_LOCAL_SOCK, SOCK_STREAM, KDB_MAX_MSG_SIZE);
        if (*sock >= 0 && timeout <= 0)
        {
            kept.applyTo(*sock);
        }
        if (*sock >= 0)
        {
            connected = true;
            result = exchange(*sock, request.payload(), request.length(), response, size);
            error = errno;
            if (result == 0)
            {
                return 0;
            }
            kdbc_close(sock);
            if (!connectionLost(error))
            {
                errno = error;
                return result;
            }
        }
        // Pauses count too: a clock that does not move still ends the tries.
        const int64_t left = std::min(deadline - g_clock.steady_ms(), budget - paused);
        if (left <= 0 || SIGShutdownRequested())
        {
            break;
        }
        g_clock.pause_ms(std::min(pause, left));
        paused += std::min(pause, left);
    }
    if (connected)
    {
        mfail("Connection with kelto-manager-db lost again after reconnecting: %s (%d)", strerror(error), error);
    }
    else
    {
        mfail("Connection with kelto-manager-db lost and it could not be reconnected.");
    }
    errno = error;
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
