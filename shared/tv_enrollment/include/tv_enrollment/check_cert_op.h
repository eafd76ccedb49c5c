// The certificate host check of check_cert_op.cpp, for the enrollment daemon.
#pragma once
// The client certificate host check of the legacy enrollment listener.
#include <openssl/ssl.h>

// 1 the certificate names the host, 0 it does not, -1 no peer certificate.
int check_x509_cert(const SSL* session, const char* host);
// Dot-separated labels compared ignoring case; a "*" first label stands for one label.
bool match_dns_name(const char* certificate_name, size_t length, const char* host);
