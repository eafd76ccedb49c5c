// Messages through the cluster relay with ten attempts, on a replaceable clock.
#include <daemon_clients/agent_requests.h>

#include <cJSON.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/sig_op.h>
#include <tv_net/tv_net.h>

#include "request_clock.h"

namespace
{
constexpr int kAttempts = 10;
// In seconds, so ten minutes: auth_connect_timeout passes its seconds to the same connect
// function.
constexpr int kReceiveTimeout = 600;

// Starts as the real clock. The throttle in agent_add.cpp and the retry pauses here and in
// agent_info.cpp read time through it, so replacing it affects them all.
kelto_clock_t g_clock = kelto_clock_or_real(nullptr);

enum class Attempt
{
    Done,
    Retry, // nothing reached the enrollment daemon
    Stop,  // the request may have been applied: sending it again could apply it twice
};
} // namespace

void TEST_w_agent_requests_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}

time_t w_request_now(void)
{
    return g_clock.now();
}

void w_request_sleep(unsigned int seconds)
{
    // Widened before the multiplication, so a large number of seconds can't overflow an unsigned
    // int.
    g_clock.pause_ms(static_cast<int64_t>(seconds) * 1000);
}

// Returns 0 with a terminated answer in response, -2 when the last attempt could not connect or
// send, and -1 when it failed after sending. response must have room for OS_MAXSTR bytes.
int w_send_clustered_message(const char* command, const char* payload, char* response)
{
    int result = -2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        // Each attempt starts as repeatable. Only the branches where the request may have been
        // delivered change that.
        Attempt outcome = Attempt::Retry;
        const int sock = TV_ConnectUnixDomainTimeout(CLUSTER_SOCK, kReceiveTimeout);
        if (sock < 0)
        {
            mdebug1("Could not connect to socket '%s': %s (%d).", CLUSTER_SOCK, strerror(errno), errno);
            result = -2;
        }
        else if (TV_SendSecureTCPCluster(sock, command, payload, strlen(payload)) != 0)
        {
            mdebug1("TV_SendSecureTCPCluster(): %s", strerror(errno));
            result = -2;
        }
        else
        {
            const int length = TV_RecvSecureClusterTCP(sock, response, OS_MAXSTR);
            // An answer of exactly OS_MAXSTR bytes counts as too long, because it may have been
            // cut off. The longest one accepted is a byte shorter, which leaves room for the
            // terminator.
            if (length > 0 && length < OS_MAXSTR)
            {
                response[length] = '\0';
                result = 0;
                outcome = Attempt::Done;
            }
            else if (length >= OS_MAXSTR)
            {
                merror("Received message >= %i", OS_MAXSTR);
                response[0] = '\0';
                result = -1;
                outcome = Attempt::Stop;
            }
            else if (length == 0)
            {
                mdebug1("Empty message from local client.");
                result = -1;
                outcome = Attempt::Stop;
            }
            else if (length == TV_CLUSTER_ERR)
            {
                // The relay's error word: the request was not delivered.
                mdebug1("Cluster error detected");
                result = -1;
            }
            else
            {
                // A time-out or a broken connection after the request went out.
                mdebug1("TV_RecvSecureClusterTCP(): %s", strerror(errno));
                result = -1;
                outcome = Attempt::Stop;
            }
        }
        if (sock >= 0)
        {
            close(sock);
        }
        // A received signal ends the retries, so a stopping process isn't held up by the remaining
        // attempts.
        if (outcome != Attempt::Retry || w_sig_received())
        {
            return result;
        }
        // No pause follows the last attempt: ten failures cost nine pauses of one second.
        if (attempt < kAttempts)
        {
            w_request_sleep(1);
        }
    }
    mwarn("Could not send message through the cluster after '%d' attempts.", kAttempts);
    return result;
}

// Takes over the message, so the caller deletes only the wrapper returned.
cJSON* w_cluster_sendsync_payload(const char* daemon_name, cJSON* message)
{
    cJSON* wrapper = cJSON_CreateObject();
    cJSON_AddStringToObject(wrapper, "daemon_name", daemon_name);
    cJSON_AddItemToObject(wrapper, "message", message);
    return wrapper;
}
