// The TLS 1.3 server context of the enrollment daemon's legacy listener.
#include <tv_enrollment/ssl_op.h>

#include <cstdio>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <kelto_paths/kelto_paths.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>

// Builds the server side SSL_CTX, which accepts nothing below TLS 1.3. tv_ssl_keys drives the
// steps: it creates the context with the given cipher suites, loads the CA and demands client
// certificates if a CA path is given, then loads the server's chain and key. The first step to
// fail ends the setup, and the half-built context is freed. The loaders return 1 or 0 and leave
// the context to their caller.
SSL_CTX* get_ssl_context(const char* ciphers)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
    {
        return nullptr;
    }
    if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(context, ciphers) != 1)
    {
        merror("Invalid TLS 1.3 cipher suite list: '%s'", ciphers);
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

int load_ca_cert(SSL_CTX* context, const char* ca_path)
{
    if (SSL_CTX_load_verify_locations(context, ca_path, nullptr) != 1)
    {
        merror("Unable to read CA certificate file \"%s\"", ca_path);
        return 0;
    }
    return 1;
}

// Runs during the handshake for each verification result. It only logs failures and never turns
// one into a success; returning 0 ends the verification.
int verify_callback(int ok, X509_STORE_CTX* store)
{
    if (ok == 1)
    {
        return ok;
    }
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    char issuer[257] = "";
    char subject[257] = "";
    // Some errors have no current certificate; the names then print as empty strings.
    if (certificate)
    {
        X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, 256);
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, 256);
    }
    const int error = X509_STORE_CTX_get_error(store);
    merror("Problem with certificate at depth %i", X509_STORE_CTX_get_error_depth(store));
    merror("issuer =  %s", issuer);
    merror("subject =  %s", subject);
    merror("%i:%s", error, X509_verify_cert_error_string(error));
    return 0;
}

int load_cert_and_key(SSL_CTX* context, const char* certificate, const char* key)
{
    // Tested first so that a missing file gets its own message.
    if (get_file_mtime(certificate) <= 0)
    {
        merror("Unable to read certificate file (not found): %s", certificate);
        return 0;
    }
    if (SSL_CTX_use_certificate_chain_file(context, certificate) != 1)
    {
        merror("Unable to read certificate file: %s", certificate);
        ERR_print_errors_fp(stderr);
        return 0;
    }
    if (SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1)
    {
        merror("Unable to read private key file: %s", key);
        ERR_print_errors_fp(stderr);
        return 0;
    }
    // Needs both certificate and key in place, so it comes last.
    if (SSL_CTX_check_private_key(context) != 1)
    {
        merror("Unable to verify private key file");
        ERR_print_errors_fp(stderr);
        return 0;
    }
    return 1;
}

SSL_CTX* tv_ssl_keys(const char* ciphers, const char* certificate, const char* key, const char* ca_path)
{
    SSL_CTX* context = get_ssl_context(ciphers);
    if (!context)
    {
        return nullptr;
    }
    // Without a CA path the context keeps OpenSSL's default and asks clients for no certificate.
    if (ca_path)
    {
        mdebug1("Peer verification requested.");
        if (!load_ca_cert(context, ca_path))
        {
            SSL_CTX_free(context);
            return nullptr;
        }
        // The second flag matters: with SSL_VERIFY_PEER alone, a client that sends no certificate
        // would still be let in.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_callback);
    }
    // Each path falls back to its default separately.
    if (!load_cert_and_key(context, certificate ? certificate : KELTO_PORTALD_CERT,
                           key ? key : KELTO_PORTALD_KEY))
    {
        SSL_CTX_free(context);
        return nullptr;
    }
    mdebug1("Returning CTX for server.");
    return context;
}
