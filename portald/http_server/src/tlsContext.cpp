// Builds the listener's TLS context from the configured files: certificate, key,
// client CA, ciphersuites and groups, and the CA bundle with its publication record.
// Also checks the same material without building anything, for the configuration check.
#include "tlsContext.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <kelto_paths/kelto_paths.h>

#include "certificateStatusLog.hpp"
#include "portald/http_server/tlsMaterial.hpp"
#include "portald/listener_certs/boundedRead.hpp"
#include "portald/listener_certs/caPublicationRecord.hpp"
#include "portald/listener_certs/certificateChecks.hpp"
#include "serverLog.hpp"

namespace portald::http
{
namespace
{
// Turns the configured files into a server context that accepts TLS 1.3 or newer, and reports
// unusable material by throwing std::runtime_error. buildBaseContext does the steps that
// createTlsContext and validateTlsMaterial share. createTlsContext then adds the CA bundle source
// with its publication record, logs the certificate status and, unless verification is off,
// demands client certificates. validateTlsMaterial discards its context and touches neither the
// bundle nor the record. OpenSSL's error queue belongs to the thread, so both entry points hold an
// ErrorQueueGuard for their whole run.
constexpr unsigned char kSessionIdContext[] = "kelto-portald-https";

// Clears the thread's error queue whatever way the build ends.
struct ErrorQueueGuard
{
    // Errors left by earlier work on this thread would otherwise show up as the reason in
    // libraryError.
    ErrorQueueGuard() { ERR_clear_error(); }
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

std::string libraryError()
{
    const auto code = ERR_peek_last_error();
    // The reason is null when the queue is empty or the library has no text for the code; both
    // become "unknown error" below.
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason != nullptr ? reason : "unknown error";
    ERR_clear_error();
    return text;
}

void requireReadable(const std::string& path, const char* what)
{
    // Opened only to prove that this process can read it, so that a wrong path or permission is
    // named as such before the library reports a less direct error.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        throw std::runtime_error(std::string("The configured TLS ") + what + " '" + path + "' is missing or unreadable");
    }
    std::fclose(file);
}

// Steps common to a start and to the check before it: files, protocol,
// suites, groups, chain and key.
SslContextPtr buildBaseContext(const HttpServerConfig& config)
{
    requireReadable(config.certificatePath, "certificate");
    requireReadable(config.privateKeyPath, "private key");

    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context)
    {
        throw std::runtime_error("Unable to create the TLS server context (" + libraryError() + ")");
    }
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_ALL | SSL_OP_NO_SSLv3);
    // An idle connection keeps no record buffers: thousands of agents each between keep-alives hold little.
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    // The server method negotiates the version, so this floor is what turns away clients that
    // offer nothing newer than TLS 1.2. It is also why only the TLS 1.3 suite list is configurable
    // below.
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1)
    {
        throw std::runtime_error("Unable to configure TLS 1.3 as the minimum protocol version");
    }
    // An empty setting leaves the library's default suites in place; the groups below work the
    // same way.
    if (!config.ciphersuites.empty() && SSL_CTX_set_ciphersuites(context.get(), config.ciphersuites.c_str()) != 1)
    {
        throw std::runtime_error("Unable to configure the requested TLS 1.3 ciphersuite list");
    }
    if (!config.groups.empty() && SSL_CTX_set1_groups_list(context.get(), config.groups.c_str()) != 1)
    {
        throw std::runtime_error("Unable to configure the requested TLS key exchange groups '" + config.groups + "'");
    }
    // The file is PEM with the listener's own certificate first, then its intermediates. It is
    // loaded before the key because the key is compared with the certificate already in the
    // context.
    if (SSL_CTX_use_certificate_chain_file(context.get(), config.certificatePath.c_str()) != 1)
    {
        throw std::runtime_error("The configured TLS certificate '" + config.certificatePath + "' cannot be loaded ("
                                 + libraryError() + ")");
    }
    // Read apart from installing it: the library refuses a mismatching key at
    // installation, and that is the mismatch, not an unloadable key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, EVP_PKEY_free);
    // A failed open leaves the key null and ends in the same error as a key that cannot be parsed.
    if (std::FILE* file = std::fopen(config.privateKeyPath.c_str(), "rb"); file != nullptr)
    {
        key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        std::fclose(file);
    }
    if (!key)
    {
        throw std::runtime_error("The configured TLS private key '" + config.privateKeyPath + "' cannot be loaded ("
                                 + libraryError() + ")");
    }
    // The context takes its own reference on success, so the local owner can still free its one on
    // return.
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
    {
        ERR_clear_error();
        throw std::runtime_error("The configured TLS private key does not match the certificate");
    }
    return context;
}

void requireMatchingKey(SSL_CTX* context)
{
    if (SSL_CTX_check_private_key(context) != 1)
    {
        throw std::runtime_error("The configured TLS private key does not match the certificate");
    }
}

void loadClientCa(SSL_CTX* context, const std::string& caPath)
{
    if (SSL_CTX_load_verify_locations(context, caPath.c_str(), nullptr) != 1)
    {
        throw std::runtime_error("The configured TLS CA '" + caPath + "' holds no certificate the listener can load ("
                                 + libraryError() + ")");
    }
}

// Loads the record and returns what was found. The record stays null when no path is configured,
// and is reset to null when the path turns out to be the bundle itself; otherwise the caller gets
// it even if its contents were unusable.
LoadOutcome checkPublicationRecord(const HttpServerConfig& config, std::shared_ptr<CaPublicationRecord>& record)
{
    if (config.caRecordPath.empty())
    {
        return {};
    }
    // Done before the record is created and loaded from that path.
    ensureRecordDirectory(config.caRecordPath);
    record = std::make_shared<CaPublicationRecord>(config.caRecordPath, RecordIo {});
    auto outcome = record->load(config.caCertificatePath);
    const bool logging = Log::hasLogFunction();
    const char* recordPath = config.caRecordPath.c_str();
    const char* bundlePath = config.caCertificatePath.c_str();
    switch (outcome.status)
    {
        case LoadStatus::Unreadable:
        case LoadStatus::Malformed:
            if (logging)
            {
                Log::warning(serverLogger(),
                             "The CA bundle publication record '%s' is %s; it is treated as absent, so this start "
                             "will not say whether the bundle '%s' was published before, and the record is rewritten "
                             "from what the file says now.",
                             KELTO_LOG_SITE,
                             recordPath,
                             outcome.status == LoadStatus::Unreadable ? "unreadable" : "malformed",
                             bundlePath);
            }
            break;
        case LoadStatus::Foreign:
            // Foreign covers two cases told apart by the error: nonzero means the record path
            // leads to the bundle, zero means a record that belongs to a different bundle. Only
            // the first drops the record.
            if (outcome.error != 0)
            {
                if (logging)
                {
                    Log::error(serverLogger(),
                               "The configured CA bundle publication record '%s' IS the CA bundle '%s' (or an alias "
                               "of it); the record is disabled rather than written over the bundle -- point "
                               "'portald' at a path of its own under " KELTO_RUN_DIR "/.",
                               KELTO_LOG_SITE,
                               recordPath,
                               bundlePath);
                }
                // Independent of logging: without this the caller would pass on a record whose
                // path is the bundle.
                record.reset();
            }
            else if (logging)
            {
                Log::warning(serverLogger(),
                             "The CA bundle publication record '%s' describes another bundle; it is treated as "
                             "absent, so no publication is attributed to '%s' that it does not carry.",
                             KELTO_LOG_SITE,
                             recordPath,
                             bundlePath);
            }
            break;
        default: break;
    }
    return outcome;
}
} // namespace

TlsMaterial createTlsContext(const HttpServerConfig& config)
{
    // Declared before the material so that, when a step throws, the queue is cleared after the
    // context has been freed.
    ErrorQueueGuard errors;
    TlsMaterial material;
    material.context = buildBaseContext(config);
    // The context only lends this pointer. The extra reference is what material.leaf later frees;
    // without it both owners would release the same certificate.
    if (X509* leaf = SSL_CTX_get0_certificate(material.context.get()); leaf != nullptr && X509_up_ref(leaf) == 1)
    {
        material.leaf.reset(leaf);
    }

    std::shared_ptr<CaPublicationRecord> record;
    const auto outcome = checkPublicationRecord(config, record);
    material.mailbox = std::make_shared<CaRecordEventMailbox>();
    // The record has to be loaded first, because its outcome goes into the source. The source
    // shares the mailbox and record, but gets the leaf as a plain pointer.
    material.source = std::make_shared<CaCertificateSource>(
        config.caCertificatePath, material.leaf.get(), readFileBounded, common::steadyNowNs, outcome, record,
        material.mailbox);

    material.status = statusFrom(material.leaf.get(), material.source->snapshot());
    logCertificateStatus(material.status, config.certificatePath, config.caCertificatePath);
    // Runs after the status is logged, so the record's events follow the certificate status in the
    // log.
    deliverAndPersistRecordEvents(*material.source, *material.mailbox, emitCaRecordLine);

    // Only a warning: the listener still starts, since agents that do not check the name can
    // connect.
    if (material.leaf && !leafHasUsableSan(material.leaf.get()) && Log::hasLogFunction())
    {
        Log::warning(serverLogger(),
                     "The TLS certificate '%s' carries no subjectAltName entry an agent could dial (no DNS or IP name "
                     "beyond loopback and this host's own name); no agent can verify this manager with "
                     "<verification_mode>full</verification_mode>, whatever address it connects to. Reissue it with "
                     "every address agents actually use -- including the cluster VIP, each node's address and any "
                     "NAT address -- among its SANs.",
                     KELTO_LOG_SITE,
                     config.certificatePath.c_str());
    }

    requireMatchingKey(material.context.get());
    if (config.verificationMode != VerificationMode::None)
    {
        loadClientCa(material.context.get(), config.caPath);
        // Without the second flag a client that sends no certificate would still complete the
        // handshake. Passing the current callback back changes the mode alone.
        SSL_CTX_set_verify(material.context.get(),
                           SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           SSL_CTX_get_verify_callback(material.context.get()));
        // OpenSSL needs this context to resume sessions when client certificates are verified;
        // without it such resumptions fail. The array has 20 bytes and 19 are passed, leaving out
        // the terminating null.
        if (SSL_CTX_set_session_id_context(material.context.get(), kSessionIdContext, sizeof(kSessionIdContext) - 1)
            != 1)
        {
            throw std::runtime_error("Unable to configure the TLS session id context");
        }
    }
    return material;
}

// Returns normally when the material is usable and otherwise throws the same errors as a start
// would for these steps.
void validateTlsMaterial(const HttpServerConfig& config)
{
    ErrorQueueGuard errors;
    auto context = buildBaseContext(config);
    requireMatchingKey(context.get());
    // Same condition as in createTlsContext, so an unusable client CA file is no error while
    // verification is off.
    if (config.verificationMode != VerificationMode::None)
    {
        loadClientCa(context.get(), config.caPath);
    }
}

} // namespace portald::http
