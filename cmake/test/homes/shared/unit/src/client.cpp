// Homes fixture: a socket path copied into a product source, to be refused.
#include <string>

std::string unitSocket()
{
    return "queue/sockets/unit.sock";
}
