// HTTP/1.1 POST over a Unix-domain socket on a kept connection, for the
// agent-communication daemon and the database clients.
#include <shared/http_op.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include <shared/debug_op.h>
#include <uds_http_client/curlPoster.hpp>

#include "alloc_fatal.h"

namespace
{
using uds_http_client::CurlPoster;

// Puts plain C calls in front of a CurlPoster, which the client holds as an untyped pointer in its
// curl field. uhttp_client_new copies the options into the client, opens the poster from them and
// gives the client ownership until uhttp_client_free. The set and header calls then change the
// poster along with the client's record, and uhttp_post sends with what they last left there. The
// answer's body goes to a buffer the caller supplies through uhttp_client_set_buffer.
CurlPoster* poster(uhttp_client* client)
{
    return static_cast<CurlPoster*>(client->curl);
}

void debugLine(const char* line)
{
    // The fixed format keeps percent signs in the line from being read as conversions.
    mdebug1("%s", line);
}

// Texts that do not fit their field are refused rather than cut: a cut path
// would name another socket.
bool copyField(char* field, size_t size, const char* text)
{
    // The terminating zero needs a byte too: a field of 108 bytes takes at most 107 characters.
    if (text == nullptr || strlen(text) >= size)
    {
        return false;
    }
    memcpy(field, text, strlen(text) + 1);
    return true;
}

// Accepts a bare type or a whole header line: text/plain becomes "Content-Type: text/plain", while
// a text that already starts with that name, in upper or lower case, is used as it is.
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
    // snprintf returns the length it wanted to write, so a value of size or more means the line
    // was cut.
    return length >= 0 && static_cast<size_t>(length) < size;
}

// Reads content_type and keep_alive, so both must be set before the call.
std::vector<std::string> baseHeaders(const uhttp_client* client)
{
    // An empty Expect header: libcurl then never waits for "100 Continue".
    std::vector<std::string> lines {client->content_type, "Expect:"};
    if (client->keep_alive)
    {
        lines.emplace_back("Connection: keep-alive");
    }
    return lines;
}
} // namespace

int uhttp_global_init(void)
{
    return uds_http_client::initCurl() ? 0 : -1;
}

// Returns null when a required option is missing, a text does not fit or the poster cannot be
// opened. The zero fill leaves curl null, so uhttp_client_free can clean up a half-built client.
uhttp_client* uhttp_client_new(const uhttp_client_options_t* options)
{
    if (options == nullptr || options->socket_path == nullptr || options->url == nullptr)
    {
        return nullptr;
    }
    auto* client = TV_CHECKED(static_cast<uhttp_client*>(calloc(1, sizeof(uhttp_client))));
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
    uds_http_client::PosterOptions engine;
    engine.socketPath = client->socket_path;
    engine.url = client->url;
    engine.headers = baseHeaders(client);
    engine.userAgent = options->user_agent != nullptr ? options->user_agent : "";
    engine.timeoutMs = client->timeout_ms;
    engine.connectTimeoutMs = client->connect_timeout_ms;
    engine.debug = debugLine;
    auto opened = CurlPoster::open(engine);
    if (opened == nullptr)
    {
        uhttp_client_free(client);
        return nullptr;
    }
    // The header list must be fetched before release(), which empties opened and passes the poster
    // to the client.
    client->headers = opened->headerList();
    client->curl = opened.release();
    return client;
}

void uhttp_client_free(uhttp_client* client)
{
    if (client == nullptr)
    {
        return;
    }
    // Deleting a null poster does nothing, which covers a client that never got one.
    delete poster(client);
    free(client);
}

// The buffer is borrowed and must outlive the posts that fill it. A null buffer forces the
// capacity to 0, whatever was passed.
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
    const bool used = poster(client)->addHeader(header);
    // The pointer is fetched again even after a refusal, so headers follows the poster's current
    // list.
    client->headers = poster(client)->headerList();
    return used ? 0 : -1;
}

void uhttp_client_clear_headers(uhttp_client* client)
{
    if (client == nullptr || client->curl == nullptr)
    {
        return;
    }
    poster(client)->clearHeaders();
    client->headers = nullptr;
}

// Rebuilds the starting lines from the client's stored settings, whatever was added or cleared
// since.
int uhttp_client_reset_headers(uhttp_client* client)
{
    if (client == nullptr || client->curl == nullptr)
    {
        return -1;
    }
    const bool used = poster(client)->setHeaders(baseHeaders(client));
    client->headers = poster(client)->headerList();
    return used ? 0 : -1;
}

// A URL that does not fit returns -1 before the stored text or the poster changes.
int uhttp_client_set_url(uhttp_client* client, const char* url)
{
    if (client == nullptr || client->curl == nullptr || !copyField(client->url, sizeof client->url, url))
    {
        return -1;
    }
    return poster(client)->setUrl(client->url) ? 0 : -1;
}

int uhttp_client_set_socket_path(uhttp_client* client, const char* socket_path)
{
    if (client == nullptr || client->curl == nullptr
        || !copyField(client->socket_path, sizeof client->socket_path, socket_path))
    {
        return -1;
    }
    return poster(client)->setSocketPath(client->socket_path) ? 0 : -1;
}

// Returns -1 with response and response_len untouched when no transfer was performed; otherwise
// the outcome's own code.
int uhttp_post(uhttp_client* client, const char* body, size_t length, uhttp_response_t* response)
{
    if (client == nullptr || client->curl == nullptr)
    {
        return -1;
    }
    const auto outcome = poster(client)->post(body, length, {client->response, client->response_capacity});
    if (!outcome.performed)
    {
        return -1;
    }
    client->response_len = outcome.bodyLength;
    if (response)
    {
        // A failed transfer has no status here, whatever libcurl saw of the answer.
        const bool completed = outcome.curlCode == 0;
        response->http_status = completed ? outcome.httpStatus : 0;
        response->curl_code = outcome.curlCode;
        response->retry_after_s = completed ? outcome.retryAfterSeconds : 0;
        response->connect_busy = outcome.connectBusy ? 1 : 0;
    }
    return outcome.code();
}
