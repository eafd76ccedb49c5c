// Homes fixture: an httplib client over TCP, not a Unix socket, which the check lets pass.
#include <string>

#include <httplib.h>

int remoteStatus(const std::string& host)
{
    httplib::Client client(host, 8080);
    const auto result = client.Get("/status");
    return result ? result->status : 0;
}

bool listenOn(httplib::Server& server, const std::string& socket)
{
    server.set_address_family(AF_UNIX);
    return server.listen(socket, 80);
}
