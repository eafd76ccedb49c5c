// A pending request on which a relaying thread waits for the answer another thread
// stores, for the agent-communication daemon's relayed requests.
#include <shared/request_op.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <shared/debug_op.h>

namespace
{
// Builds, answers and frees a request node that threads share. req_create copies the texts,
// req_update swaps the buffer for the answer under the node's mutex and signals available, and
// req_free releases everything, the socket included. Copies get a closing zero byte that length
// does not count.
char* copy_bytes(const char* data, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // data may be null when length is 0.
    if (length > 0)
    {
        memcpy(copy, data, length);
    }
    copy[length] = '\0';
    return copy;
}

// pthread calls return their error instead of setting errno; message needs one %s for its text.
void fatal_if(int error, const char* message)
{
    if (error != 0)
    {
        merror_exit(message, strerror(error));
    }
}
} // namespace

req_node_t* req_create(int sock, const char* counter, const char* target, const char* buffer, size_t length)
{
    auto* node = static_cast<req_node_t*>(calloc(1, sizeof(req_node_t)));
    if (node == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    node->sock = sock;
    node->counter = copy_bytes(counter ? counter : "", counter ? strlen(counter) : 0);
    node->target = copy_bytes(target ? target : "", target ? strlen(target) : 0);
    node->buffer = copy_bytes(buffer, length);
    node->length = length;
    fatal_if(pthread_mutex_init(&node->mutex, nullptr), "At pthread_mutex_init(): %s");
    fatal_if(pthread_cond_init(&node->available, nullptr), "At pthread_cond_init(): %s");
    return node;
}

void req_update(req_node_t* node, const char* data, size_t length)
{
    fatal_if(pthread_mutex_lock(&node->mutex), "At pthread_mutex_lock(): %s");
    // The old buffer goes first, so data must not point into it.
    free(node->buffer);
    node->buffer = copy_bytes(data, length);
    node->length = length;
    // Signalled with the mutex held, so a waiter that checks the buffer under it cannot miss the
    // change.
    fatal_if(pthread_cond_signal(&node->available), "At pthread_cond_signal(): %s");
    fatal_if(pthread_mutex_unlock(&node->mutex), "At pthread_mutex_unlock(): %s");
}

void req_free(req_node_t* node)
{
    if (node == nullptr)
    {
        return;
    }
    // A node without a socket needs a negative sock, since 0 would be closed.
    if (node->sock >= 0)
    {
        close(node->sock);
    }
    free(node->target);
    free(node->buffer);
    free(node->counter);
    // No thread may still wait on the node or hold its mutex.
    if (int error = pthread_mutex_destroy(&node->mutex); error != 0)
    {
        merror("At pthread_mutex_destroy(): %s", strerror(error));
    }
    if (int error = pthread_cond_destroy(&node->available); error != 0)
    {
        merror("At pthread_cond_destroy(): %s", strerror(error));
    }
    free(node);
}
