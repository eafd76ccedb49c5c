// replayOpening of openingReplay.cpp, private to the handshake guard.
#pragma once
// The opening of a connection, read off its socket before its TLS stream was
// made, handed to that stream as the first bytes it reads.

#include <vector>

#include <openssl/ssl.h>

namespace portald::http
{

// Puts the bytes in front of what the TLS session reads from its stream; false
// (the session unchanged) when that cannot be done.
bool replayOpening(SSL* ssl, std::vector<char> bytes);

} // namespace portald::http
