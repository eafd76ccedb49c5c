// Tests of the Unix-socket HTTP client against a canned server: statuses, bodies and
// headers, content types, answers cut to the buffer, refused targets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <shared/http_op.h>

#include "canned_http_server.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// Holds the socket path that a test's server and clients share; client() builds a client aimed at
// it.
class HttpClientTest : public ::testing::Test
{
protected:
    std::string m_socket;

    // The process id keeps test processes that run at the same time from using one socket path.
    void SetUp() override { m_socket = "/tmp/http_op_test." + std::to_string(getpid()) + ".sock"; }

    // The caller owns the returned client and has to release it with uhttp_client_free. The
    // defaults suit most tests; ContentTypeForms passes its own type and turns keep-alive off.
    uhttp_client* client(const char* contentType = "application/json", int keepAlive = 1)
    {
        // Zero-filling gives each option that is not set below a defined value.
        uhttp_client_options_t options {};
        options.socket_path = m_socket.c_str();
        options.url = "http://localhost/events/enriched";
        options.content_type = contentType;
        options.user_agent = "kelto-manager-portald/1.0";
        options.timeout_ms = 2000;
        options.connect_timeout_ms = 1000;
        options.keep_alive = keepAlive;
        return uhttp_client_new(&options);
    }
};

TEST_F(HttpClientTest, StatusesAndTransferFailures)
{
    struct Case
    {
        int status;
        int expected;
    };
    // Success statuses (200 and 204) are folded into 0, while a refusal returns the HTTP status
    // itself, so 404 comes back as 404.
    for (const Case c : {Case {204, 0}, Case {200, 0}, Case {404, 404}, Case {500, 500}})
    {
        // Each round has its own server on the same path. The client is freed inside the round,
        // before the server goes out of scope.
        CannedServer server(m_socket, reply(c.status, ""));
        uhttp_client* http = client();
        ASSERT_NE(http, nullptr);
        uhttp_response_t response {};
        EXPECT_EQ(uhttp_post(http, "x", 1, &response), c.expected) << c.status;
        EXPECT_EQ(response.http_status, c.status);
        EXPECT_EQ(response.curl_code, 0);
        EXPECT_EQ(response.retry_after_s, 0);
        uhttp_client_free(http);
    }
    // A refusal's Retry-After (in seconds) reaches the caller.
    {
        CannedServer server(m_socket,
                            "HTTP/1.1 503 X\r\nRetry-After: 3\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        uhttp_client* http = client();
        uhttp_response_t response {};
        EXPECT_EQ(uhttp_post(http, "x", 1, &response), 503);
        EXPECT_EQ(response.retry_after_s, 3);
        uhttp_client_free(http);
    }
    uhttp_client* http = client();
    // Starts with ones so that the zero checks below prove the call overwrites the record; a
    // zero-filled one would pass even if nothing were written.
    uhttp_response_t response {1, 1, 1, 1};
    // With no server left on the path the transfer itself fails. Such failures return the negated
    // curl code, which keeps them apart from positive HTTP statuses.
    EXPECT_EQ(uhttp_post(http, "x", 1, &response), -CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response.http_status, 0);
    EXPECT_EQ(response.curl_code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response.retry_after_s, 0);
    // No socket is a server gone, not a busy one.
    EXPECT_EQ(response.connect_busy, 0);
    uhttp_client_free(http);
}

TEST_F(HttpClientTest, RequestCarriesBodyAndHeaders)
{
    CannedServer server(m_socket, reply(200, ""));
    uhttp_client* http = client();
    ASSERT_NE(http, nullptr);
    const std::string body(200000, 'b');
    EXPECT_EQ(uhttp_post(http, body.data(), body.size(), nullptr), 0);
    // A null body with length 0 is a valid empty post, but a null body with length 5 is refused
    // with -1 and sends nothing. That is why five calls lead to four recorded requests, with the
    // two {} posts at indexes 2 and 3.
    EXPECT_EQ(uhttp_post(http, nullptr, 0, nullptr), 0);
    EXPECT_EQ(uhttp_post(http, nullptr, 5, nullptr), -1);
    // The added header has to appear in requests[2] and be gone from requests[3], which is sent
    // after the reset.
    ASSERT_EQ(uhttp_client_add_header(http, "X-Batch: 7"), 0);
    EXPECT_EQ(uhttp_post(http, "{}", 2, nullptr), 0);
    ASSERT_EQ(uhttp_client_reset_headers(http), 0);
    EXPECT_EQ(uhttp_post(http, "{}", 2, nullptr), 0);
    uhttp_client_free(http);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_THAT(requests[0], HasSubstr("POST /events/enriched HTTP/1.1\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nConnection: keep-alive\r\n"));
    EXPECT_THAT(requests[0], HasSubstr("\r\nUser-Agent: kelto-manager-portald/1.0\r\n"));
    // libcurl can add an Expect: 100-continue header to large posts by itself and then wait for an
    // interim answer; the client has to suppress it.
    EXPECT_THAT(requests[0], Not(HasSubstr("Expect:")));
    // Checks that the blank line comes right before the body and that all 200000 bytes arrived.
    EXPECT_THAT(requests[0], ::testing::EndsWith("\r\n\r\n" + body));
    EXPECT_THAT(requests[1], HasSubstr("Content-Length: 0\r\n"));
    EXPECT_THAT(requests[2], HasSubstr("\r\nX-Batch: 7\r\n"));
    EXPECT_THAT(requests[3], Not(HasSubstr("X-Batch")));
}

TEST_F(HttpClientTest, ContentTypeForms)
{
    CannedServer server(m_socket, reply(200, ""));
    // Three forms: text that is already a full header line is sent as it stands, a bare type gets
    // the Content-Type name in front, and an empty one falls back to application/octet-stream.
    for (const char* type : {"Content-type: text/x-batch; v=1", "text/plain", ""})
    {
        // Keep-alive is off here, so the last check expects no keep-alive text in the request.
        uhttp_client* http = client(type, 0);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(uhttp_post(http, "a", 1, nullptr), 0);
        uhttp_client_free(http);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_THAT(requests[0], HasSubstr("\r\nContent-type: text/x-batch; v=1\r\n"));
    EXPECT_THAT(requests[1], HasSubstr("\r\nContent-Type: text/plain\r\n"));
    EXPECT_THAT(requests[2], HasSubstr("\r\nContent-Type: application/octet-stream\r\n"));
    EXPECT_THAT(requests[2], Not(HasSubstr("keep-alive")));
}

TEST_F(HttpClientTest, ResponseCutToBufferOrDropped)
{
    CannedServer server(m_socket, reply(200, std::string(100, 'r')));
    uhttp_client* http = client();
    // The client is told of 40 bytes only. The 41st keeps its initial zero, so the buffer can be
    // read as a C string.
    char buffer[41] = {};
    uhttp_client_set_buffer(http, buffer, 40);
    EXPECT_EQ(uhttp_post(http, "a", 1, nullptr), 0);
    // The 100-byte answer is cut to the 40 bytes that fit, and the post still counts as a success.
    EXPECT_EQ(http->response_len, 40u);
    EXPECT_EQ(std::string(buffer), std::string(40, 'r'));
    // Without a buffer the answer's body is dropped; that must not turn a good post into a write
    // error.
    uhttp_client_set_buffer(http, nullptr, 0);
    EXPECT_EQ(uhttp_post(http, "a", 1, nullptr), 0);
    uhttp_client_free(http);
}

TEST_F(HttpClientTest, RefusesMissingOrOverlongTargets)
{
    uhttp_client_options_t options {};
    // Only the URL is set, so the refusal is due to the null socket path.
    options.url = "http://localhost/x";
    EXPECT_EQ(uhttp_client_new(&options), nullptr);
    EXPECT_EQ(uhttp_client_new(nullptr), nullptr);
    // A Unix socket address has room for only about a hundred path bytes (108 on Linux), so 600
    // cannot fit and must be refused, not cut.
    const std::string longPath(600, 'p');
    options.socket_path = longPath.c_str();
    EXPECT_EQ(uhttp_client_new(&options), nullptr);
    const std::string longType(200, 't');
    // Puts a valid path back first, so that the overlong content type is the only reason left to
    // refuse.
    options.socket_path = m_socket.c_str();
    options.content_type = longType.c_str();
    EXPECT_EQ(uhttp_client_new(&options), nullptr);

    uhttp_client* http = client();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(uhttp_client_set_socket_path(http, longPath.c_str()), -1);
    // A refused path must leave the earlier one in place, so the client stays usable after the
    // error.
    EXPECT_STREQ(http->socket_path, m_socket.c_str());
    EXPECT_EQ(uhttp_client_set_url(http, "http://localhost/other"), 0);
    EXPECT_EQ(uhttp_client_set_url(http, nullptr), -1);
    EXPECT_EQ(uhttp_client_add_header(nullptr, "X: y"), -1);
    uhttp_client_clear_headers(http);
    // Clearing has to null the pointer too, as the client is freed in this state just below.
    EXPECT_EQ(http->headers, nullptr);
    uhttp_client_free(http);
    uhttp_client_free(nullptr);
}
} // namespace
