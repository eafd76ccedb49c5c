#include <string>

std::string unitSocket()
{
    return "queue/sockets/unit.sock";
}
