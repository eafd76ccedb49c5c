// The TLS context calls of ssl_op.cpp, for the enrollment daemon.
#pragma once
// TLS 1.3 server context of the legacy enrollment listener.
#include <openssl/ssl.h>

SSL_CTX* get_ssl_context(const char* ciphers);
int load_ca_cert(SSL_CTX* context, const char* ca_path);
int load_cert_and_key(SSL_CTX* context, const char* certificate, const char* key);
int verify_callback(int ok, X509_STORE_CTX* store);
// The server context, or null after the reason was logged.
SSL_CTX* tv_ssl_keys(const char* ciphers, const char* certificate, const char* key, const char* ca_path);
