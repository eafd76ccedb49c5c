#pragma once
// Client of queue/sockets/unit.sock.
#include <string>

std::string unitSocket();
