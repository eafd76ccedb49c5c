// Test of a request over a Unix socket to the loopback server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curlWrapper.hpp"
#include "loopbackServer.hpp"
#include "requestKinds.hpp"
#include "tempDir.hpp"

// Sends a POST to a server that listens on a socket file and checks that the echoed method and
// body match. The server must exist before the request runs, since binding creates the socket
// file.
TEST(UnixSocketTest, RequestOverUnixSocket)
{
    const TempDir dir;
    const auto socketPath = dir.path() / "api.sock";
    const auto server = LoopbackServer::unixSocket(socketPath);

    static const std::atomic<bool> s_run {true};
    std::string body;
    auto implementator = std::make_shared<cURLWrapper>(body, CurlHandlerTypeEnum::SINGLE, s_run, 0);
    implementator->setOptionString(OPT_UNIX_SOCKET_PATH, socketPath.string());
    auto request = PostRequest::builder(implementator);
    const std::string sent = "over the socket";
    request.url(server->url("/echo"), SecureCommunication {}).postData(sent);
    request.execute();

    const auto answer = nlohmann::json::parse(body);
    EXPECT_EQ(answer["method"], "POST");
    EXPECT_EQ(answer["body"], "over the socket");
}
