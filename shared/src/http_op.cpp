#include <shared/http_op.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <sched.h>
#include <strings.h>

#include <shared/debug_op.h>

#include "alloc_fatal.h"

namespace
{
enum GlobalState
{
    kIdle = 0,
    kInitialising = 1,
    kDone = 2,
    kFailed = 3,
};

std::atomic<int> g_global {kIdle};

CURL* handle(uhttp_client* client)
{
    return static_cast<CURL*>(client->curl);
}

// Texts that do not fit their field are refused rather than cut: a cut path
// would name another socket.
bool copyField(char* field, size_t size, const char* text)
{
    if (text == nullptr || strlen(text) >= size)
    {
        return false;
    }
    memcpy(field, text, strlen(text) + 1);
    return true;
}

bool buildContentType(char* line, size_t size, const char* contentType)
{
    int length = 0;
    if (contentType == nullptr || *contentType == '\0')
    {
        length = snprintf(line, size, "Content-Type: application/octet-stream");
    }
    else if (strncasecmp(contentType, "Content-Type:", 13) == 0)
    {
        length = snprintf(line, size, "%s", contentType);
    }
    else
    {
        length = snprintf(line, size, "Content-Type: %s", contentType);
    }
    return length >= 0 && static_cast<size_t>(length) < size;
}

curl_slist* baseHeaders(const uhttp_client* client)
{
    curl_slist* list = curl_slist_append(nullptr, client->content_type);
    // An empty Expect header: libcurl then never waits for "100 Continue".
    curl_slist* next = list ? curl_slist_append(list, "Expect:") : nullptr;
    if (next && client->keep_alive)
    {
        next = curl_slist_append(next, "Connection: keep-alive");
    }
    if (next == nullptr)
    {
        curl_slist_free_all(list);
    }
    return next;
}

size_t uhttp_write_callback(char* data, size_t size, size_t count, void* userdata)
{
    auto* client = static_cast<uhttp_client*>(userdata);
    const size_t bytes = size * count;
    if (client->response != nullptr && client->response_capacity > 0)
    {
        const size_t room = client->response_capacity - client->response_len;
        const size_t taken = bytes < room ? bytes : room;
        memcpy(client->response + client->response_len, data, taken);
        client->response_len += taken;
    }
    // Always all of it: a longer answer is cut, not failed.
    return bytes;
}

void _apply_timeouts(uhttp_client* client)
{
    if (client->timeout_ms > 0)
    {
        const CURLcode code = curl_easy_setopt(handle(client), CURLOPT_TIMEOUT_MS, static_cast<long>(client->timeout_ms));
        if (code != CURLE_OK)
        {
            mdebug1("Failed to set CURLOPT_TIMEOUT_MS: %d", code);
        }
    }
    if (client->connect_timeout_ms > 0)
    {
        const CURLcode code =
            curl_easy_setopt(handle(client), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client->connect_timeout_ms));
        if (code != CURLE_OK)
        {
            mdebug1("Failed to set CURLOPT_CONNECTTIMEOUT_MS: %d", code);
        }
    }
}

bool setHeaderList(uhttp_client* client, curl_slist* list)
{
    const CURLcode code = curl_easy_setopt(handle(client), CURLOPT_HTTPHEADER, list);
    if (code != CURLE_OK)
    {
        mdebug1("Failed to set CURLOPT_HTTPHEADER: %d", code);
        return false;
    }
    return true;
}
} // namespace

int uhttp_global_init(void)
{
    int expected = kIdle;
    if (g_global.compare_exchange_strong(expected, kInitialising))
    {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        {
            g_global.store(kFailed);
            return -1;
        }
        atexit(curl_global_cleanup);
        g_global.store(kDone);
        return 0;
    }
    for (;;)
    {
        const int state = g_global.load();
        if (state == kDone)
        {
            return 0;
        }
        if (state == kFailed)
        {
            return -1;
        }
        sched_yield();
    }
}

void uhttp_global_cleanup(void)
{
    // libcurl's own clean-up runs at exit.
}

uhttp_client* uhttp_client_new(const uhttp_client_options_t* options)
{
    if (options == nullptr || options->socket_path == nullptr || options->url == nullptr || uhttp_global_init() != 0)
    {
        return nullptr;
    }
    auto* client = TV_CHECKED(static_cast<uhttp_client*>(calloc(1, sizeof(uhttp_client))));
    client->curl = curl_easy_init();
    if (client->curl == nullptr)
    {
        free(client);
        return nullptr;
    }
    client->timeout_ms = options->timeout_ms;
    client->connect_timeout_ms = options->connect_timeout_ms;
    client->keep_alive = options->keep_alive ? 1 : 0;
    if (!copyField(client->socket_path, sizeof client->socket_path, options->socket_path)
        || !copyField(client->url, sizeof client->url, options->url)
        || !buildContentType(client->content_type, sizeof client->content_type, options->content_type))
    {
        uhttp_client_free(client);
        return nullptr;
    }
    client->headers = baseHeaders(client);
    if (client->headers == nullptr)
    {
        uhttp_client_free(client);
        return nullptr;
    }
    CURL* curl = handle(client);
    bool ok = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, client->headers) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_URL, client->url) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, client->socket_path) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, uhttp_write_callback) == CURLE_OK
              && curl_easy_setopt(curl, CURLOPT_WRITEDATA, client) == CURLE_OK;
    if (ok && options->user_agent != nullptr && *options->user_agent != '\0')
    {
        ok = curl_easy_setopt(curl, CURLOPT_USERAGENT, options->user_agent) == CURLE_OK;
    }
    if (!ok)
    {
        uhttp_client_free(client);
        return nullptr;
    }
    _apply_timeouts(client);
    return client;
}

void uhttp_client_free(uhttp_client* client)
{
    if (client == nullptr)
    {
        return;
    }
    if (client->curl != nullptr)
    {
        curl_easy_cleanup(handle(client));
    }
    curl_slist_free_all(client->headers);
    free(client);
}

void uhttp_client_set_buffer(uhttp_client* client, char* buffer, size_t capacity)
{
    if (client == nullptr)
    {
        return;
    }
    client->response = buffer;
    client->response_capacity = buffer ? capacity : 0;
    client->response_len = 0;
}

int uhttp_client_add_header(uhttp_client* client, const char* header)
{
    if (client == nullptr || client->curl == nullptr || header == nullptr)
    {
        return -1;
    }
    curl_slist* list = curl_slist_append(client->headers, header);
    if (list == nullptr)
    {
        return -1;
    }
    client->headers = list;
    return setHeaderList(client, list) ? 0 : -1;
}

void uhttp_client_clear_headers(uhttp_client* client)
{
    if (client == nullptr || client->curl == nullptr)
    {
        return;
    }
    setHeaderList(client, nullptr);
    curl_slist_free_all(client->headers);
    client->headers = nullptr;
}

int uhttp_client_reset_headers(uhttp_client* client)
{
    if (client == nullptr || client->curl == nullptr)
    {
        return -1;
    }
    curl_slist* fresh = baseHeaders(client);
    if (fresh == nullptr)
    {
        return -1;
    }
    if (!setHeaderList(client, fresh))
    {
        curl_slist_free_all(fresh);
        return -1;
    }
    curl_slist_free_all(client->headers);
    client->headers = fresh;
    return 0;
}

int uhttp_client_set_url(uhttp_client* client, const char* url)
{
    if (client == nullptr || client->curl == nullptr || !copyField(client->url, sizeof client->url, url))
    {
        return -1;
    }
    return curl_easy_setopt(handle(client), CURLOPT_URL, client->url) == CURLE_OK ? 0 : -1;
}

int uhttp_client_set_socket_path(uhttp_client* client, const char* socket_path)
{
    if (client == nullptr || client->curl == nullptr
        || !copyField(client->socket_path, sizeof client->socket_path, socket_path))
    {
        return -1;
    }
    return curl_easy_setopt(handle(client), CURLOPT_UNIX_SOCKET_PATH, client->socket_path) == CURLE_OK ? 0 : -1;
}

int uhttp_post(uhttp_client* client, const char* body, size_t length, uhttp_response_t* response)
{
    if (client == nullptr || client->curl == nullptr || (body == nullptr && length > 0))
    {
        return -1;
    }
    CURL* curl = handle(client);
    CURLcode code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body : "");
    if (code != CURLE_OK)
    {
        mdebug1("Failed to set CURLOPT_POSTFIELDS: %d", code);
        return -1;
    }
    code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    if (code != CURLE_OK)
    {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        mdebug1("Failed to set CURLOPT_POSTFIELDSIZE_LARGE: %d", code);
        return -1;
    }
    _apply_timeouts(client);
    client->response_len = 0;
    const CURLcode result = curl_easy_perform(curl);

    // The client keeps no pointer to the caller's body.
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr)) != CURLE_OK)
    {
        mdebug1("Failed to reset CURLOPT_POSTFIELDS: %d", code);
    }
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0))) != CURLE_OK)
    {
        mdebug1("Failed to reset CURLOPT_POSTFIELDSIZE_LARGE: %d", code);
    }

    if (result != CURLE_OK)
    {
        if (response)
        {
            response->http_status = 0;
            response->curl_code = result;
            response->retry_after_s = 0;
        }
        return -static_cast<int>(result);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (response)
    {
        curl_off_t retryAfter = 0;
        const bool told = curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK;
        response->http_status = status;
        response->curl_code = 0;
        response->retry_after_s = told ? static_cast<int64_t>(retryAfter) : 0;
    }
    return status >= 200 && status <= 299 ? 0 : static_cast<int>(status);
}
