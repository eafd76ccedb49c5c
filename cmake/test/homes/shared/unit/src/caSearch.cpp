// Homes fixture: a system CA bundle listed in a product source, to be refused.
const char* const caSearch[] = {"/etc/pki/tls/certs/ca-bundle.crt", nullptr};
