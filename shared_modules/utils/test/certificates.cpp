// The request tests' certificates: a CA, a server and a client certificate in PEM files.
#include "certificates.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a failed step into an exception naming it: check(false, "key") throws "certificate set-up
// failed: key".
void check(bool ok, const char* what)
{
    if (!ok)
    {
        throw std::runtime_error(std::string("certificate set-up failed: ") + what);
    }
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// Adds one extension given in OpenSSL's configuration syntax, such as "critical,CA:TRUE".
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the original still has to be freed here.
    X509_EXTENSION_free(ext);
}

// Without an issuer the certificate signs itself with its own key and becomes a CA; with one it
// becomes a leaf. The issuer and its key must be passed together.
Cert newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial)
{
    Cert cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The subject must be set by now, because a self-signed certificate copies its own name here.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr)
    {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        // Covers both ways of addressing the loopback server, by IP and by name.
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all fields and extensions. X509_sign returns
    // the signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open key file");
    // The null cipher leaves the key unencrypted, so it loads without a passphrase.
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check, which may throw and would otherwise leak the file.
    std::fclose(file);
    check(ok, "write key");
}

void writeCert(const std::filesystem::path& path, X509* cert)
{
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open certificate file");
    const bool ok = PEM_write_X509(file, cert) == 1;
    std::fclose(file);
    check(ok, "write certificate");
}
} // namespace

// The directory must already exist, as fopen creates files but no directories.
TestCertificates::TestCertificates(const std::filesystem::path& directory)
    : caCert(directory / "ca.pem")
    , serverCert(directory / "server.pem")
    , serverKey(directory / "server.key")
    , clientCert(directory / "client.pem")
    , clientKey(directory / "client.key")
{
    // The CA comes first since its key signs the other two. That key stays in memory and is not
    // written out.
    auto caKey = newKey();
    auto ca = newCert(caKey.get(), "test ca", nullptr, nullptr, 1);
    auto serverKeyPair = newKey();
    auto server = newCert(serverKeyPair.get(), "localhost", ca.get(), caKey.get(), 2);
    auto clientKeyPair = newKey();
    auto client = newCert(clientKeyPair.get(), "client", ca.get(), caKey.get(), 3);

    writeCert(caCert, ca.get());
    writeCert(serverCert, server.get());
    writeKey(serverKey, serverKeyPair.get());
    writeCert(clientCert, client.get());
    writeKey(clientKey, clientKeyPair.get());
}
