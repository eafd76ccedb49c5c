// get and post over httplib on a Unix socket, with the time-outs and the answer.
#include <uds_http_client/udsHttpClient.hpp>

#include <sys/socket.h>

#include <httplib.h>

namespace uds_http_client
{
namespace
{
// The socket path stands where a host name would; the port is not used.
httplib::Client clientFor(const std::string& socketPath, Timeouts timeouts)
{
    httplib::Client client(socketPath, 80);
    client.set_address_family(AF_UNIX);
    client.set_read_timeout(timeouts.readSeconds, 0);
    client.set_write_timeout(timeouts.writeSeconds, 0);
    return client;
}

Answer answerOf(const httplib::Result& result)
{
    if (!result)
    {
        return {};
    }
    return {true, result->status, result->body};
}
} // namespace

Answer get(const std::string& socketPath, const std::string& path, Timeouts timeouts)
{
    auto client = clientFor(socketPath, timeouts);
    return answerOf(client.Get(path.c_str()));
}

Answer post(const std::string& socketPath,
            const std::string& path,
            const std::string& body,
            const std::string& contentType,
            Timeouts timeouts)
{
    auto client = clientFor(socketPath, timeouts);
    return answerOf(client.Post(path.c_str(), body, contentType.c_str()));
}
} // namespace uds_http_client
