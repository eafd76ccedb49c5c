// The connection slots of the legacy port, shared by its listener (remote_server.cpp), its
// slots (connection_pool.cpp) and its requests (legacy_request.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <sys/resource.h>

#include <tv_enroll/admission/replaced_holders.h>
#include <tv_enroll/legacy_port/enrolld_client.h>

namespace legacy_port
{
// The connections by slot (slot 0 unused), each owned by the port's one thread.
extern enrolld_client_t* g_pool[REMOTE_POOL_SIZE];
// Slots 1 to g_poolSize - 1 take connections; set at start from the descriptor limit.
extern int g_poolSize;
// The agents each slot's add replaces: removed once its reply is written, put back when
// client.keys cannot hold the add or the reply cannot be written.
extern std::array<enrolld_replaced_t, REMOTE_POOL_SIZE> g_replaced;

// The port's epoll set: the listener, the stop pipe, the writer's signal and every connection.
extern int g_epoll;

int openDescriptors();
int poolSizeFor(rlim_t limit, int open);
int64_t monotonicSeconds();
void delete_client(int slot);
void freeUnattached(enrolld_client_t* client, int sock);
int connectionsFrom(const enrolld_client_t* client);
int oldestUnanswered();
int takeSlot();
// Closes what waited too long: a silent peer, a started request, an unread reply.
void sweep_idle_clients();

// The request line read whole: its reply made, the add queued for the writer.
void process_message(enrolld_client_t* client);
// The reply written (0) or lost (-1): the add kept, or withdrawn with its replaced agents back.
void enqueue_pending_key(int status, int slot);
} // namespace legacy_port

void set_non_blocking(int descriptor);
