// TestCertificates of certificates.cpp, for the HTTPS tests and the loopback server.
#pragma once

#include <filesystem>

// A CA, a server certificate for 127.0.0.1/localhost and a client
// certificate, all signed by the CA, written as PEM files into a directory.
struct TestCertificates
{
    explicit TestCertificates(const std::filesystem::path& directory);

    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
    std::filesystem::path clientCert;
    std::filesystem::path clientKey;
};
