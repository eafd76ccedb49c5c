// enrolld_client_t, the legacy port's connection record, and the port's limits.
#pragma once
#include <cstdint>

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
    // The connection's descriptor, non-blocking; closed with the slot.
    int socket;
    // Its slot in the pool, 1 to the pool's size - 1 (also its epoll data).
    int slot;
    // The peer's address (a sockaddr_in or sockaddr_in6 by is_ipv6), owned; the per-source cap
    // compares it.
    void* address;
    // 1 when address is an IPv6 one.
    uint8_t is_ipv6;
    // The TLS session on socket, owned; shut down and freed with the slot.
    SSL* tls;
    // 1 once the TLS handshake completed; before that only the handshake is driven.
    uint8_t handshake_done;
    // 1 while the reply hands out a key the key writer must keep (or withdraw if it is lost).
    uint8_t key_accepted;
    // Monotonic seconds at accept; the handshake time-out runs from it.
    int64_t accepted_at;
    // The peer's address as text (up to 46 characters and a NUL), for the logs and the add.
    char address_text[47];
    // The request line read so far, REMOTE_REQUEST_SIZE bytes and a NUL at most; owned.
    char* request;
    // Bytes of request read.
    int request_length;
    // The reply, wiped and freed with the slot (it may carry a key); owned.
    char* reply;
    // Bytes of reply written so far.
    int written;
    // Bytes of reply; 0 while no reply is made (the request is still being read).
    int reply_length;
    // The agent's name and its groups (comma-separated, null for none) from the request; owned.
    char* name;
    char* groups;
    // The id the add gave the agent, owned; null until it was added.
    char* id;
    // Monotonic seconds when the reply was made; a reply unwritten REMOTE_REPLY_SECONDS later is lost.
    int64_t replied_at;
    // While the reply waits for client.keys to hold the new agent: its writer ticket (0 none).
    uint64_t ticket;
    // Monotonic seconds at the first byte of the request line; it must be whole
    // REMOTE_REQUEST_SECONDS later.
    int64_t request_started_at;
    // Order of accept: when every slot is taken, the oldest unfinished request gives way.
    uint64_t accept_order;
} enrolld_client_t;
