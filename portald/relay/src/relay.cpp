// The table of relayed requests: local requesters (remote.sock, the task delivery)
// wait here while the control plane files the agents' answers into it.
#include <portald/relay/relay.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/hash_op.h>
#include <shared/mutex_op.h>
#include <shared/pthreads_op.h>
#include <shared/randombytes.h>
#include <shared/request_op.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr const char* kTaskOrigin = "legacy_task_delivery";

TVHash* g_table = nullptr;
pthread_mutex_t g_table_mutex = PTHREAD_MUTEX_INITIALIZER;

int g_free_slots = 0;
pthread_mutex_t g_pool_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_pool_available = PTHREAD_COND_INITIALIZER;

void freeNode(void* node)
{
    req_free(static_cast<req_node_t*>(node));
}

struct timespec deadlineAfter(long seconds, long milliseconds)
{
    struct timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += seconds + milliseconds / 1000;
    at.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L)
    {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

void lockOrExit(pthread_mutex_t* mutex)
{
    if (const int rc = pthread_mutex_lock(mutex); rc != 0)
    {
        merror_exit("At pthread_mutex_lock(): %s", strerror(rc));
    }
}

void unlockOrExit(pthread_mutex_t* mutex)
{
    if (const int rc = pthread_mutex_unlock(mutex); rc != 0)
    {
        merror_exit("At pthread_mutex_unlock(): %s", strerror(rc));
    }
}

std::string newCounter()
{
    char counter[16];
    snprintf(counter, sizeof counter, "%x", w_random_uint());
    return counter;
}

// "#!-req <counter> " and the payload bytes.
std::string agentMessage(const char* counter, const char* payload, size_t length)
{
    std::string message = "#!-req ";
    message += counter;
    message += ' ';
    message.append(payload, length);
    return message;
}

// 2 added, 1 counter already pending, 0 failure.
int addToTable(req_node_t* node)
{
    TV_MutexLock locked(&g_table_mutex);
    if (g_table == nullptr)
    {
        return 0;
    }
    return TVHash_Add(g_table, node->counter, node);
}

// True when the node was still in the table.
bool removeFromTable(const char* counter)
{
    TV_MutexLock locked(&g_table_mutex);
    return g_table != nullptr && TVHash_Delete(g_table, counter) != nullptr;
}

void answerRequester(int sock, const char* text)
{
    if (sock >= 0)
    {
        TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(text)), text);
    }
}

// One deadline for the whole wait: a wake-up that finds no slot does not restart it.
bool poolWait(void)
{
    TV_MutexLock locked(&g_pool_mutex);
    const struct timespec deadline = deadlineAfter(portald_options.request_timeout, 0);
    while (g_free_slots <= 0)
    {
        const int rc = pthread_cond_timedwait(&g_pool_available, &g_pool_mutex, &deadline);
        if (rc == ETIMEDOUT)
        {
            if (g_free_slots > 0)
            {
                break;
            }
            merror("Request pool is full. Rejecting request.");
            return false;
        }
        if (rc != 0)
        {
            merror("At w_cond_timedwait(): %s", strerror(rc));
            return false;
        }
    }
    --g_free_slots;
    return true;
}

void poolPost(void)
{
    TV_MutexLock locked(&g_pool_mutex);
    ++g_free_slots;
    if (const int rc = pthread_cond_signal(&g_pool_available); rc != 0)
    {
        merror_exit("At pthread_cond_signal(): %s", strerror(rc));
    }
}

// Waits on the request's condition (its mutex held) until a reply is stored or the
// deadline passes; false on the deadline.
bool waitForReply(req_node_t* node, const struct timespec& deadline)
{
    while (node->buffer == nullptr)
    {
        const int rc = pthread_cond_timedwait(&node->available, &node->mutex, &deadline);
        if (rc == ETIMEDOUT)
        {
            return node->buffer != nullptr;
        }
    }
    return true;
}

bool isAck(const req_node_t* node)
{
    return node->length == 3 && memcmp(node->buffer, "ack", 3) == 0;
}

// Steps 2 to 7 of a dispatch, with the request's mutex held; the text for the
// requester on failure, null when the answer went out.
const char* relay(req_node_t* node)
{
    char* space = strchr(node->buffer, ' ');
    if (space == nullptr)
    {
        mdebug1("Request has no agent id.");
        return "err Request has no agent id";
    }
    const std::string agent(node->buffer, static_cast<size_t>(space - node->buffer));
    const size_t offset = static_cast<size_t>(space - node->buffer) + 1;
    const std::string message = agentMessage(node->counter, space + 1, node->length - offset);
    free(node->buffer);
    node->buffer = nullptr;
    node->length = 0;
    mdebug2("Sending request: '%s'", message.c_str());

    keys_lock_read();
    const int transport = TV_GetKeyProtocol(&portald_keys, agent.c_str());
    keys_unlock();
    if (transport < 0)
    {
        mdebug1("(1320): Agent '%s' not found.", agent.c_str());
        return "err Agent not found";
    }
    if (send_msg(agent.c_str(), message.data(), static_cast<ssize_t>(message.size())) != 0)
    {
        merror("Cannot send request to agent '%s'", agent.c_str());
        return "err Cannot send request";
    }
    const bool udp = transport == REMOTE_UDP;
    if (udp)
    {
        for (int attempts = 0;;)
        {
            const struct timespec deadline = deadlineAfter(portald_options.request_rto_sec,
                                                           portald_options.request_rto_msec);
            if (waitForReply(node, deadline))
            {
                break;
            }
            mdebug2("Timeout for waiting ACK from agent '%s', resending.", agent.c_str());
            if (++attempts >= portald_options.max_attempts)
            {
                merror("Couldn't send request to agent '%s': number of attempts exceeded.", agent.c_str());
                return "err Maximum attempts exceeded";
            }
            if (send_msg(agent.c_str(), message.data(), static_cast<ssize_t>(message.size())) != 0)
            {
                merror("Cannot send request to agent '%s'", agent.c_str());
                return "err Cannot send request";
            }
        }
    }
    // The reply is looked at after every wake-up, the last one included.
    for (int wakeups = 0;;)
    {
        if (node->buffer != nullptr && !isAck(node))
        {
            break;
        }
        if (wakeups >= portald_options.max_attempts)
        {
            merror("Couldn't get response from agent '%s': number of attempts exceeded.", agent.c_str());
            return "err Maximum attempts exceeded";
        }
        const struct timespec deadline = deadlineAfter(portald_options.response_timeout, 0);
        if (pthread_cond_timedwait(&node->available, &node->mutex, &deadline) == ETIMEDOUT)
        {
            merror("Response timeout for request counter '%s'", node->counter);
            return "err Response timeout";
        }
        ++wakeups;
    }
    if (udp)
    {
        mdebug2("Sending ack (%s).", node->counter);
        const std::string ack = std::string("#!-req ") + node->counter + " ack";
        send_msg(agent.c_str(), ack.data(), static_cast<ssize_t>(ack.size()));
    }
    mdebug2("Sending response: '%s'", node->buffer);
    if (TV_SendSecureTCP(node->sock, static_cast<uint32_t>(node->length), node->buffer) < 0)
    {
        mwarn("At TV_SendSecureTCP(): %s", strerror(errno));
    }
    return nullptr;
}
} // namespace

void req_init(void)
{
    TV_MutexLock locked(&g_table_mutex);
    if (g_table != nullptr)
    {
        TVHash_Free(g_table);
    }
    g_table = TVHash_Create();
    if (g_table == nullptr)
    {
        merror_exit("At TVHash_Create()");
    }
    TVHash_SetFreeData(g_table, freeNode);
    TV_MutexLock pool(&g_pool_mutex);
    g_free_slots = portald_options.request_pool;
}

void req_sender(int sock, const char* request, size_t length)
{
    const std::string counter = newCounter();
    req_node_t* node = req_create(sock, counter.c_str(), "", request, length);
    const int added = addToTable(node);
    if (added == 2)
    {
        if (poolWait())
        {
            if (CreateThread(req_dispatch, node) == 0)
            {
                merror_exit("(1109): Unable to create new pthread.");
            }
            return;
        }
        removeFromTable(node->counter);
    }
    else if (added == 1)
    {
        merror("At TVHash_Add(): Duplicated counter.");
    }
    else
    {
        merror("At TVHash_Add()");
    }
    answerRequester(sock, "err Internal error");
    req_free(node);
}

void* req_dispatch(void* request)
{
    auto* node = static_cast<req_node_t*>(request);
    mdebug2("Running request dispatcher thread. Counter=%s", node->counter);
    lockOrExit(&node->mutex);
    if (const char* failure = relay(node); failure != nullptr)
    {
        answerRequester(node->sock, failure);
    }
    unlockOrExit(&node->mutex);
    if (!removeFromTable(node->counter))
    {
        merror("At TVHash_Delete(): no such key.");
    }
    req_free(node);
    poolPost();
    return nullptr;
}

int req_save(const char* counter, const char* answer, size_t length)
{
    mdebug2("Saving '%s:%.*s'", counter, static_cast<int>(length), answer);
    TV_MutexLock locked(&g_table_mutex);
    auto* node = g_table != nullptr ? static_cast<req_node_t*>(TVHash_Get(g_table, counter)) : nullptr;
    if (node == nullptr)
    {
        mdebug1("Request counter (%s) not found. Duplicated message?", counter);
        return -1;
    }
    req_update(node, answer, length);
    return 0;
}

int req_send_and_wait(const char* agent_id, const char* payload, size_t length, char** answer, int timeout_seconds)
{
    if (agent_id == nullptr || payload == nullptr || answer == nullptr)
    {
        return -1;
    }
    *answer = nullptr;
    const std::string counter = newCounter();
    req_node_t* node = req_create(-1, counter.c_str(), kTaskOrigin, "", 0);
    free(node->buffer);
    node->buffer = nullptr;
    if (addToTable(node) != 2)
    {
        merror("req_send_and_wait(): TVHash_Add() failed for counter '%s'.", counter.c_str());
        req_free(node);
        return -1;
    }
    const std::string message = agentMessage(node->counter, payload, length);
    int result = -1;
    lockOrExit(&node->mutex);
    if (send_msg(agent_id, message.data(), static_cast<ssize_t>(message.size())) != 0)
    {
        merror("req_send_and_wait(): cannot send request to agent '%s'.", agent_id);
    }
    else if (!waitForReply(node, deadlineAfter(timeout_seconds, 0)))
    {
        mdebug1("req_send_and_wait(): timeout waiting for response from agent '%s' (counter '%s').", agent_id,
                node->counter);
    }
    else
    {
        *answer = static_cast<char*>(malloc(node->length + 1));
        if (*answer == nullptr)
        {
            merror_exit(MEM_ERROR, errno, strerror(errno));
        }
        memcpy(*answer, node->buffer, node->length + 1);
        result = 0;
    }
    unlockOrExit(&node->mutex);
    if (!removeFromTable(node->counter))
    {
        merror("req_send_and_wait(): TVHash_Delete(): no such key.");
    }
    req_free(node);
    return result;
}
