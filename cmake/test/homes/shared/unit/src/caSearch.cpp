const char* const caSearch[] = {"/etc/pki/tls/certs/ca-bundle.crt", nullptr};
