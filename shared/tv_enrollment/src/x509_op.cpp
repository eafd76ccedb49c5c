// PEM certificates loaded one or all, written back, their key's SHA-256 pin, signatures
// and names, for token minting.
#include <tv_enrollment/x509_op.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

// Reads PEM certificates from disk through OpenSSL, turns them back into PEM text and answers
// questions about a loaded certificate. What the loaders return belongs to the caller: a single
// certificate goes to X509_free(), an array to w_x509_free_all() with its count. Failures come
// back as null, -1 or false. The loaders and the signature and address checks empty OpenSSL's
// error queue before they return, because reading to the end of a file or a failed match leaves
// entries there that a later caller could take for its own.
X509* w_x509_load_pem(const char* path)
{
    FILE* stream = path ? fopen(path, "r") : nullptr;
    if (!stream)
    {
        return nullptr;
    }
    X509* certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr);
    fclose(stream);
    ERR_clear_error();
    return certificate;
}

X509** w_x509_load_all_pem(const char* path, size_t* count)
{
    *count = 0;
    FILE* stream = path ? fopen(path, "r") : nullptr;
    if (!stream)
    {
        return nullptr;
    }
    std::vector<X509*> read;
    X509* certificate = nullptr;
    while ((certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr)) != nullptr)
    {
        read.push_back(certificate);
    }
    // The loop stops at the first block that cannot be read, so the last error tells why: "no
    // start line" means no further PEM block was found, anything else a damaged one. It has to be
    // read before the queue is cleared.
    const unsigned long error = ERR_peek_last_error();
    const bool clean = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    fclose(stream);
    ERR_clear_error();
    // All or nothing: two good certificates followed by a truncated third give null and a count of
    // 0, not a shortened list.
    if (read.empty() || !clean)
    {
        for (X509* c : read)
        {
            X509_free(c);
        }
        return nullptr;
    }
    auto** out = static_cast<X509**>(calloc(read.size(), sizeof(X509*)));
    if (!out)
    {
        for (X509* c : read)
        {
            X509_free(c);
        }
        return nullptr;
    }
    for (size_t i = 0; i < read.size(); ++i)
    {
        out[i] = read[i];
    }
    *count = read.size();
    return out;
}

char* w_x509_certificates_pem(X509* const* certificates, size_t count)
{
    BIO* out = BIO_new(BIO_s_mem());
    bool ok = out != nullptr;
    for (size_t i = 0; ok && i < count; ++i)
    {
        ok = PEM_write_bio_X509(out, certificates[i]) == 1;
    }
    char* text = nullptr;
    if (ok)
    {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        // The BIO's bytes carry no terminator and go away with BIO_free(), hence the copy with one
        // byte more.
        text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (text)
        {
            memcpy(text, data, static_cast<size_t>(length));
            text[length] = '\0';
        }
    }
    BIO_free(out);
    return text;
}

void w_x509_free_all(X509** certificates, size_t count)
{
    for (size_t i = 0; certificates && i < count; ++i)
    {
        X509_free(certificates[i]);
    }
    free(certificates);
}

// Hashes the DER public key structure and not the whole certificate, so a certificate renewed with
// the same key keeps its digest.
int w_x509_spki_sha256(X509* certificate, unsigned char out[32])
{
    unsigned char* der = nullptr;
    const int length = certificate ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der) : -1;
    if (length <= 0)
    {
        return -1;
    }
    unsigned int size = 0;
    const int ok = EVP_Digest(der, static_cast<size_t>(length), out, &size, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    return ok == 1 && size == 32 ? 0 : -1;
}

// Checks the signature alone; issuer names, validity dates and CA flags are not looked at. The key
// is borrowed from issuer and must not be freed.
bool w_x509_signed_by(X509* certificate, X509* issuer)
{
    EVP_PKEY* key = issuer ? X509_get0_pubkey(issuer) : nullptr;
    const bool ok = certificate && key && X509_verify(certificate, key) == 1;
    ERR_clear_error();
    return ok;
}

bool w_x509_matches_address(X509* certificate, const char* address)
{
    if (!certificate || !address || !*address)
    {
        return false;
    }
    unsigned char bytes[16];
    bool ok;
    // The parsed bytes are discarded; the parse only decides whether IP entries or DNS names are
    // compared.
    if (inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1)
    {
        ok = X509_check_ip_asc(certificate, address, 0) == 1;
    }
    else
    {
        // The subject's common name is no fallback, and a wildcard must fill its label:
        // *.example.com can match, w*.example.com cannot.
        ok = X509_check_host(certificate, address, 0,
                             X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                             nullptr) == 1;
    }
    ERR_clear_error();
    return ok;
}

bool w_x509_only_loopback(X509* certificate)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    bool loopback = true;
    for (int i = 0; names && loopback && i < sk_GENERAL_NAME_num(names); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS)
        {
            // ASN.1 strings carry their own length, so it is compared first; "localhost.example"
            // fails on it.
            const ASN1_IA5STRING* dns = name->d.dNSName;
            loopback = dns->length == 9 && strncasecmp(reinterpret_cast<const char*>(dns->data), "localhost", 9) == 0;
        }
        else if (name->type == GEN_IPADD)
        {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            loopback = (ip->length == 4 && ip->data[0] == 127) ||
                       (ip->length == 16 && memcmp(ip->data, kLoopback6, 16) == 0);
        }
        else
        {
            loopback = false;
        }
    }
    GENERAL_NAMES_free(names);
    return loopback;
}
