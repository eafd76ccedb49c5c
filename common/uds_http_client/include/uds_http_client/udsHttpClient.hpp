// uds_http_client::get and post, one request per call to a Unix-socket HTTP server.
#pragma once
#include <string>

// One request per call on a fresh connection to a Unix-domain socket.
namespace uds_http_client
{
struct Timeouts
{
    long readSeconds;
    long writeSeconds;
};

struct Answer
{
    // False when no answer came: the connect, the send or the read failed.
    bool reached {false};
    // 0 when not reached.
    int status {0};
    std::string body;
};

// Both throw what the HTTP library throws while setting up or sending.
Answer get(const std::string& socketPath, const std::string& path, Timeouts timeouts);
Answer post(const std::string& socketPath,
            const std::string& path,
            const std::string& body,
            const std::string& contentType,
            Timeouts timeouts);
} // namespace uds_http_client
