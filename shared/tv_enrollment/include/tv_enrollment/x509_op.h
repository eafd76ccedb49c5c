// The certificate calls of x509_op.cpp, for the enrollment daemon's token minting.
#pragma once
// Certificate helpers of token minting: PEM loading, the CA pin, signatures
// and the listener certificate's names.
#include <cstddef>

#include <openssl/x509.h>

X509* w_x509_load_pem(const char* path);
// Every certificate of the file; null unless at least one was read and reading
// stopped only because no further PEM block starts.
X509** w_x509_load_all_pem(const char* path, size_t* count);
char* w_x509_certificates_pem(X509* const* certificates, size_t count);
void w_x509_free_all(X509** certificates, size_t count);
int w_x509_spki_sha256(X509* certificate, unsigned char out[32]);
bool w_x509_signed_by(X509* certificate, X509* issuer);
bool w_x509_matches_address(X509* certificate, const char* address);
bool w_x509_only_loopback(X509* certificate);
