// answerKeystoreRequest and processKeystoreRequest, one key store socket frame answered.
#pragma once

#include <string>
#include <string_view>

#include "socket_utils/epollWrapper.hpp"
#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socketServer.hpp"

namespace vault
{
using KeystoreServer = SocketServer<Socket<OSPrimitives, SizeHeaderProtocol>, EpollWrapper>;

// The compact JSON answer to one "operation|family|key[|value]" request; throws only when the answer
// can't be serialised (a request field or stored value that is not UTF-8).
std::string answerKeystoreRequest(std::string_view request,
                                  const std::string& storePath,
                                  const std::string& keyPath);

// Answers one frame of a client on the server's thread.
void processKeystoreRequest(KeystoreServer& server, int fd, const char* data, unsigned int size);
} // namespace vault
