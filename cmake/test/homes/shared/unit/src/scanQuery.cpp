// Homes fixture: an httplib client on a Unix socket outside its home, to be refused.
#include <string>

#include <httplib.h>

int scanStatus(const std::string& socket)
{
    httplib::Client client(socket, 80);
    client.set_address_family(AF_UNIX);
    const auto result = client.Get("/scan");
    return result ? result->status : 0;
}
