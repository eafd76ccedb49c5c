// The pending request of request_op.cpp, for portald's request relay.
#pragma once
// Pending request: the relaying thread waits on it for the answer that another
// thread stores with req_update.
#include <cstddef>
#include <pthread.h>

typedef struct req_node_t
{
    int sock;      // requester, closed by req_free; -1 for none
    char* counter; // key in the pending-request table, repeated by the agent
    char* target;  // origin label
    char* buffer;  // request text, later the answer (NUL-terminated)
    size_t length;
    pthread_mutex_t mutex;
    pthread_cond_t available;
} req_node_t;

req_node_t* req_create(int sock, const char* counter, const char* target, const char* buffer, size_t length);
// Replaces the buffer with the answer and wakes the waiter.
void req_update(req_node_t* node, const char* data, size_t length);
void req_free(req_node_t* node);
