// KELTO_SYSTEM_CA_BUNDLES, the systems' CA bundle paths, for every client that verifies a server.
#pragma once
// The CA bundles of the systems the manager runs on, the most common first: the first
// that exists verifies a server when no CA file is configured. An initializer list of
// C strings, for C arrays and C++ containers alike.
#define KELTO_SYSTEM_CA_BUNDLES                                                                    \
    "/etc/ssl/certs/ca-certificates.crt",                                                          \
    "/etc/pki/tls/certs/ca-bundle.crt",                                                            \
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",                                           \
    "/etc/ssl/ca-bundle.pem",                                                                      \
    "/var/lib/ca-certificates/ca-bundle.pem",                                                      \
    "/usr/share/ssl/certs/ca-bundle.crt",                                                          \
    "/usr/local/share/certs/ca-root-nss.crt",                                                      \
    "/etc/ssl/cert.pem"
