#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <shared/http_op.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// Answers every request on a Unix socket with one canned reply and keeps what it read.
class CannedServer
{
public:
    CannedServer(std::string path, std::string reply)
        : m_path(std::move(path))
        , m_reply(std::move(reply))
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        unlink(m_path.c_str());
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 4) != 0)
        {
            ADD_FAILURE() << "cannot listen on " << m_path;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
        unlink(m_path.c_str());
    }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop)
        {
            pollfd pfd {m_listener, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
            {
                continue;
            }
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                handle(fd);
                close(fd);
            }
        }
    }
    void handle(int fd)
    {
        std::string request;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos)
            {
                const size_t lengthAt = request.find("Content-Length: ");
                const size_t length = lengthAt == std::string::npos ? 0 : std::stoul(request.substr(lengthAt + 16));
                if (request.size() >= headerEnd + 4 + length)
                {
                    break;
                }
            }
            pollfd pfd {fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
            {
                continue;
            }
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
            {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        (void)!write(fd, m_reply.data(), m_reply.size());
    }

    std::string m_path;
    std::string m_reply;
    int m_listener = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

std::string reply(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

class HttpClientTest : public ::testing::Test
{
protected:
    std::string m_socket;

    void SetUp() override { m_socket = "/tmp/http_op_test." + std::to_string(getpid()) + ".sock"; }

    uhttp_client* client(const char* contentType = "application/json", int keepAlive = 1)
    {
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
    for (const Case c : {Case {204, 0}, Case {200, 0}, Case {404, 404}, Case {500, 500}})
    {
        CannedServer server(m_socket, reply(c.status, ""));
        uhttp_client* http = client();
        ASSERT_NE(http, nullptr);
        uhttp_response_t response {};
        EXPECT_EQ(uhttp_post(http, "x", 1, &response), c.expected) << c.status;
        EXPECT_EQ(response.http_status, c.status);
        EXPECT_EQ(response.curl_code, 0);
        uhttp_client_free(http);
    }
    uhttp_client* http = client();
    uhttp_response_t response {1, 1};
    EXPECT_EQ(uhttp_post(http, "x", 1, &response), -CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response.http_status, 0);
    EXPECT_EQ(response.curl_code, CURLE_COULDNT_CONNECT);
    uhttp_client_free(http);
}

TEST_F(HttpClientTest, RequestCarriesBodyAndHeaders)
{
    CannedServer server(m_socket, reply(200, ""));
    uhttp_client* http = client();
    ASSERT_NE(http, nullptr);
    const std::string body(200000, 'b');
    EXPECT_EQ(uhttp_post(http, body.data(), body.size(), nullptr), 0);
    EXPECT_EQ(uhttp_post(http, nullptr, 0, nullptr), 0);
    EXPECT_EQ(uhttp_post(http, nullptr, 5, nullptr), -1);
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
    EXPECT_THAT(requests[0], Not(HasSubstr("Expect:")));
    EXPECT_THAT(requests[0], ::testing::EndsWith("\r\n\r\n" + body));
    EXPECT_THAT(requests[1], HasSubstr("Content-Length: 0\r\n"));
    EXPECT_THAT(requests[2], HasSubstr("\r\nX-Batch: 7\r\n"));
    EXPECT_THAT(requests[3], Not(HasSubstr("X-Batch")));
}

TEST_F(HttpClientTest, ContentTypeForms)
{
    CannedServer server(m_socket, reply(200, ""));
    for (const char* type : {"Content-type: text/x-batch; v=1", "text/plain", ""})
    {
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
    char buffer[41] = {};
    uhttp_client_set_buffer(http, buffer, 40);
    EXPECT_EQ(uhttp_post(http, "a", 1, nullptr), 0);
    EXPECT_EQ(http->response_len, 40u);
    EXPECT_EQ(std::string(buffer), std::string(40, 'r'));
    uhttp_client_set_buffer(http, nullptr, 0);
    EXPECT_EQ(uhttp_post(http, "a", 1, nullptr), 0);
    uhttp_client_free(http);
}

TEST_F(HttpClientTest, RefusesMissingOrOverlongTargets)
{
    uhttp_client_options_t options {};
    options.url = "http://localhost/x";
    EXPECT_EQ(uhttp_client_new(&options), nullptr);
    EXPECT_EQ(uhttp_client_new(nullptr), nullptr);
    const std::string longPath(600, 'p');
    options.socket_path = longPath.c_str();
    EXPECT_EQ(uhttp_client_new(&options), nullptr);
    const std::string longType(200, 't');
    options.socket_path = m_socket.c_str();
    options.content_type = longType.c_str();
    EXPECT_EQ(uhttp_client_new(&options), nullptr);

    uhttp_client* http = client();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(uhttp_client_set_socket_path(http, longPath.c_str()), -1);
    EXPECT_STREQ(http->socket_path, m_socket.c_str());
    EXPECT_EQ(uhttp_client_set_url(http, "http://localhost/other"), 0);
    EXPECT_EQ(uhttp_client_set_url(http, nullptr), -1);
    EXPECT_EQ(uhttp_client_add_header(nullptr, "X: y"), -1);
    uhttp_client_clear_headers(http);
    EXPECT_EQ(http->headers, nullptr);
    uhttp_client_free(http);
    uhttp_client_free(nullptr);
}

TEST(HttpGlobalInit, ConcurrentCallersAllSucceed)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures {0};
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([&] { failures += uhttp_global_init() != 0; });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}
} // namespace
