// Homes fixture: a product header whose comment names a socket path, which is no copy.
#pragma once
// Client of queue/sockets/unit.sock.
#include <string>

std::string unitSocket();
