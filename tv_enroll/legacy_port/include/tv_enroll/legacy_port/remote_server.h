// The legacy enrollment port of remote_server.cpp, run by start-up.
#pragma once
// The legacy TLS enrollment port: one epoll thread driving non-blocking TLS
// 1.3 connections, one request line and one reply each.
#include <cstdint>
#include <ctime>

#include <openssl/ssl.h>

// The most slots of the pool (slot 0 unused); a lower descriptor limit gives fewer.
#define REMOTE_POOL_SIZE 1000
#define REMOTE_STOP_DATA 1001
// The writer's signal that client.keys was written.
#define REMOTE_KEPT_DATA 1002
#define REMOTE_REQUEST_SIZE 69632
#define REMOTE_IDLE_SECONDS 30
// A started request line must be whole this long after its first byte: an agent sends it in
// one TLS record.
#define REMOTE_REQUEST_SECONDS 5
// A reply not written this long after it was made counts as a failed write.
#define REMOTE_REPLY_SECONDS 30

typedef struct enrolld_client_t
{
    int socket;
    int slot;
    void* address;
    uint8_t is_ipv6;
    SSL* tls;
    uint8_t handshake_done;
    uint8_t key_accepted;
    int64_t accepted_at;
    char address_text[47];
    char* request;
    int request_length;
    char* reply;
    int written;
    int reply_length;
    char* name;
    char* groups;
    char* id;
    int64_t replied_at;
    // While the reply waits for client.keys to hold the new agent: its writer ticket.
    uint64_t ticket;
    // Monotonic seconds at the first byte of the request line.
    int64_t request_started_at;
    // Order of accept: when every slot is taken, the oldest unfinished request gives way.
    uint64_t accept_order;
} enrolld_client_t;

// Start-up: epoll set, stop pipe, TLS context and the listening socket; exits on failure.
void enrolld_remote_setup(void);
void* run_remote_server(void* arg);
void enrolld_remote_pool_clear(void);
void set_non_blocking(int descriptor);
// Test mode: builds the context as the listener would; 0, or -1 after the reason was logged.
int enrolld_test_tls_material(void);
