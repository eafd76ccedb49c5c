// The receive and send buffer tables of netbuffer.cpp, used by the listener, the sender,
// the message workers and the state document.
#pragma once
// Per-descriptor buffers of the legacy TCP peers: a receive buffer that cuts
// length-prefixed frames and a send queue of framed messages.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <pthread.h>
#include <sys/socket.h>

#include <shared/bqueue_op.h>
#include <shared/notify_op.h>

typedef struct netbuffer_entry_t
{
    struct sockaddr_storage peer_address;
    char* data;
    size_t data_size; // capacity
    size_t data_len;
    struct bqueue* bqueue; // present while the entry is in use
    time_t open_time;
    uint8_t authenticated;
    uint8_t closing;
} netbuffer_entry_t;

typedef struct netbuffer_t
{
    int max_fd;
    netbuffer_entry_t* buffers;
    bool counts_unauthenticated;
    uint64_t unauthenticated;
} netbuffer_t;

extern netbuffer_t netbuffer_recv;
extern netbuffer_t netbuffer_send;
extern pthread_mutex_t netbuffer_mutex;
// The listener's epoll set; peers are switched between reading and writing in it.
extern wnotify_t* portald_notify;

void nb_open(netbuffer_t* table, int sock, const struct sockaddr_storage* peer);
// With the netbuffer mutex held.
void nb_entry_clear(netbuffer_t* table, int sock);
bool nb_close_socket(netbuffer_t* recv_table, netbuffer_t* send_table, int sock);
bool nb_shutdown_socket(netbuffer_t* recv_table, int sock);
// Bytes received; 0 at end of file or for a closing peer; -1 receive error; -2 a frame over 65536 bytes.
int nb_recv(netbuffer_t* recv_table, int sock);
// Bytes sent, or -1 on a send error (errno set).
int nb_send(netbuffer_t* send_table, int sock);
// 0 queued, -1 dropped (after one wait of send_timeout_to_retry seconds).
int nb_queue(netbuffer_t* send_table, int sock, const char* payload, size_t length, const char* agent_id);
// 0 queued, -1 queue full, -2 no entry in use.
int nb_queue_nowait(netbuffer_t* send_table, int sock, const char* payload, size_t length);
// With the netbuffer mutex held; 0, or -1 when the frame does not fit.
int nb_queue_frame(netbuffer_t* send_table, int sock, const char* frame, size_t length);
void nb_set_authenticated(netbuffer_t* recv_table, int sock, uint64_t sequence);
uint64_t nb_unauthenticated_count(netbuffer_t* recv_table);
// New array of the descriptors opened at or before cutoff and not authenticated.
int* nb_collect_unauthenticated(netbuffer_t* recv_table, time_t cutoff, size_t* count);
// New array of the descriptors in use and not being shut down.
int* nb_collect_open(netbuffer_t* recv_table, size_t* count);
// Releases both tables (tests).
void TEST_nb_reset(void);
