// The Unix-socket HTTP client of http_op.cpp, used by portald's dispatcher and upgrades.
#pragma once
// HTTP/1.1 POST client over a Unix-domain socket, one reusable connection per client.
#include <cstddef>
#include <cstdint>

typedef struct uhttp_client_options_t
{
    const char* socket_path;   // required
    const char* url;           // required; the host part is not used for routing
    const char* content_type;  // media type or a whole "Content-Type:" line; NULL: application/octet-stream
    const char* user_agent;    // optional
    int64_t timeout_ms;        // request time-out; 0 or less: libcurl's default
    int64_t connect_timeout_ms;
    int keep_alive;            // send "Connection: keep-alive"
} uhttp_client_options_t;

typedef struct uhttp_response_t
{
    int64_t http_status; // 0 when the transfer failed
    int curl_code;       // 0 when the transfer completed
    int64_t retry_after_s; // the answer's Retry-After in seconds; 0 when it had none
    int connect_busy;      // 1 when the connect failed on a listen backlog that stayed full: busy, not gone
} uhttp_response_t;

struct curl_slist;

typedef struct uhttp_client
{
    void* curl; // the uds_http_client::CurlPoster that sends
    struct curl_slist* headers; // the poster's header lines
    char url[512];
    char socket_path[512];
    int64_t timeout_ms;
    int64_t connect_timeout_ms;
    char* response; // the caller's buffer
    size_t response_capacity;
    size_t response_len;
    int keep_alive;
    char content_type[160]; // the whole header line
} uhttp_client;

int uhttp_global_init(void);
// NULL for missing or too long fields, or when libcurl cannot be set up.
uhttp_client* uhttp_client_new(const uhttp_client_options_t* options);
void uhttp_client_free(uhttp_client* client);
// The response goes into the caller's buffer, cut at `capacity` bytes and not terminated.
void uhttp_client_set_buffer(uhttp_client* client, char* buffer, size_t capacity);
int uhttp_client_add_header(uhttp_client* client, const char* header);
void uhttp_client_clear_headers(uhttp_client* client);
int uhttp_client_reset_headers(uhttp_client* client);
int uhttp_client_set_url(uhttp_client* client, const char* url);
int uhttp_client_set_socket_path(uhttp_client* client, const char* socket_path);
// 0 for 2xx, the status for any other, -1 for bad arguments or options,
// minus the libcurl code when the transfer failed.
int uhttp_post(uhttp_client* client, const char* body, size_t length, uhttp_response_t* response);
