// certificateMatchesPeerIp, private to the handshake guard.
#pragma once
// The check of full verification that a client certificate belongs to the peer
// address; the handshake guard runs it on every accepted connection.

#include <string>

#include <openssl/types.h>

namespace portald::http
{

// Whether the certificate lists the address among its IP names; false
// without a certificate.
bool certificateMatchesPeerIp(X509* certificate, const std::string& ip);

} // namespace portald::http
