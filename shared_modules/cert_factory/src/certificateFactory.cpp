// Certificates made with the TLS library from a recipe: keys, names, SANs, extensions,
// validity and the issuer's signature, for tests and benches.
#include "cert_factory/certificateFactory.hpp"

#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace portald::testsupport
{

// Builds X.509 certificates with their keys in memory through OpenSSL and turns them into PEM
// text. makeCertificate drives the work: it generates a key, fills in the fields, adds the
// extensions and signs last, with the issuer's key or, without an issuer, the new key itself.
// Failed steps reported to check end in an exception. OpenSSL objects pass between raw pointers
// and owning handles, so it matters at each call whether ownership moves or a copy is made. The
// result carries its key and can therefore issue further certificates.
void KeyDeleter::operator()(EVP_PKEY* key) const noexcept
{
    EVP_PKEY_free(key);
}

namespace
{

void check(bool ok, const char* what)
{
    if (!ok)
    {
        throw std::runtime_error(std::string("certificate set-up failed: ") + what);
    }
}

KeyPtr newKey(KeyKind kind)
{
    // Stays null when generation fails or the kind matches no case, so the one check below covers
    // both.
    EVP_PKEY* key = nullptr;
    switch (kind)
    {
        case KeyKind::Ed25519: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
        case KeyKind::EcP256: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
        // The key size is read as a size_t from variadic arguments, where nothing converts a plain
        // int, hence the cast.
        case KeyKind::Rsa2048: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)); break;
    }
    check(key != nullptr, "key");
    return KeyPtr(key);
}

void addConfExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    // The context starts uninitialised on the stack. Clearing its database pointer means values
    // cannot refer to configuration sections and must be complete in themselves.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension is freed here either way, and the result is
    // kept so that the free comes before a possible throw.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    check(added, "add extension");
}

void addNameEntry(X509_NAME* name, const char* field, const std::string& value)
{
    // The -1 appends the entry at the end and the 0 gives it a relative name of its own, so call
    // order becomes the order in the name.
    check(X509_NAME_add_entry_by_txt(
              name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
              static_cast<int>(value.size()), -1, 0)
              == 1,
          "name entry");
}

// The caller owns the returned name. The set0 calls hand the inner object over to it, so that
// object must not be freed separately.
GENERAL_NAME* generalName(const SubjectAltName& san)
{
    GENERAL_NAME* name = GENERAL_NAME_new();
    check(name != nullptr, "general name");
    if (san.kind == SubjectAltName::Kind::DirectoryName)
    {
        X509_NAME* directory = X509_NAME_new();
        check(directory != nullptr, "directory name");
        addNameEntry(directory, "CN", san.value);
        GENERAL_NAME_set0_value(name, GEN_DIRNAME, directory);
        return name;
    }
    ASN1_STRING* text = san.kind == SubjectAltName::Kind::IpAddress ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    check(text != nullptr, "name text");
    check(ASN1_STRING_set(text, san.value.data(), static_cast<int>(san.value.size())) == 1, "name value");
    switch (san.kind)
    {
        case SubjectAltName::Kind::Dns: GENERAL_NAME_set0_value(name, GEN_DNS, text); break;
        case SubjectAltName::Kind::IpAddress: GENERAL_NAME_set0_value(name, GEN_IPADD, text); break;
        case SubjectAltName::Kind::Email: GENERAL_NAME_set0_value(name, GEN_EMAIL, text); break;
        default: GENERAL_NAME_set0_value(name, GEN_URI, text); break;
    }
    return name;
}

void addSubjectAltNames(X509* certificate, const std::vector<SubjectAltName>& sans)
{
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    check(names != nullptr, "names");
    for (const auto& san : sans)
    {
        sk_GENERAL_NAME_push(names, generalName(san));
    }
    // The names are encoded into the certificate, which leaves the list ours to free. An empty
    // list still adds the extension, unlike an absent one in the recipe.
    const bool added = X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
    check(added, "subjectAltName");
}

template<typename Writer>
std::string pemText(Writer&& write, const char* what)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio != nullptr, "stream");
    const bool written = write(bio.get()) == 1;
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator and dies with the BIO,
    // so the text is copied out by length.
    const long length = BIO_get_mem_data(bio.get(), &data);
    check(written && length > 0, what);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

SubjectAltName SubjectAltName::dns(std::string name)
{
    return {Kind::Dns, std::move(name)};
}

SubjectAltName SubjectAltName::ip(std::string_view text)
{
    const std::string address(text);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
    {
        return {Kind::IpAddress, std::string(reinterpret_cast<char*>(bytes), 4)};
    }
    check(inet_pton(AF_INET6, address.c_str(), bytes) == 1, "address text");
    return {Kind::IpAddress, std::string(reinterpret_cast<char*>(bytes), 16)};
}

// Takes the bytes as they are with no length check, so an address of neither 4 nor 16 bytes can be
// made.
SubjectAltName SubjectAltName::rawIp(std::string bytes)
{
    return {Kind::IpAddress, std::move(bytes)};
}

SubjectAltName SubjectAltName::email(std::string address)
{
    return {Kind::Email, std::move(address)};
}

SubjectAltName SubjectAltName::uri(std::string uri)
{
    return {Kind::Uri, std::move(uri)};
}

SubjectAltName SubjectAltName::directory(std::string commonName)
{
    return {Kind::DirectoryName, std::move(commonName)};
}

ca_bundle::CertificatePtr Certificate::share() const
{
    // The new handle wraps the same X509, so the count must go up before a second owner exists.
    check(X509_up_ref(certificate.get()) == 1, "reference");
    return ca_bundle::CertificatePtr(certificate.get());
}

std::string Certificate::pem() const
{
    return pemOf(certificate.get());
}

std::string Certificate::keyPem() const
{
    // No cipher and no passphrase are given, so the private key is written unencrypted.
    return pemText([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
                   "write key");
}

// An issuer must hold both certificate and key. It is used only during the call, and whether it is
// marked as a CA is not checked.
Certificate makeCertificate(const CertificateRecipe& recipe, const Certificate* issuer)
{
    Certificate made {ca_bundle::CertificatePtr(X509_new()), newKey(recipe.key)};
    X509* certificate = made.get();
    check(certificate != nullptr, "certificate");
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    check(ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), recipe.serial) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(certificate), static_cast<long>(recipe.notBeforeOffset)) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(recipe.notAfterOffset)) != nullptr,
          "notAfter");
    check(X509_set_pubkey(certificate, made.key.get()) == 1, "public key");

    X509_NAME* subject = X509_get_subject_name(certificate);
    if (!recipe.organization.empty())
    {
        addNameEntry(subject, "O", recipe.organization);
    }
    addNameEntry(subject, "CN", recipe.commonName);
    X509* signer = issuer != nullptr ? issuer->get() : certificate;
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
    // Without an issuer the signer is this certificate, so its subject must be complete before it
    // is copied here as the issuer name.
    check(X509_set_issuer_name(certificate, X509_get_subject_name(signer)) == 1, "issuer name");

    if (recipe.basicConstraints)
    {
        addConfExtension(certificate, signer, NID_basic_constraints, recipe.ca ? "critical,CA:TRUE" : "CA:FALSE");
    }
    // Depends on ca alone, so a CA recipe without basicConstraints still gets its key usage.
    if (recipe.ca)
    {
        addConfExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (recipe.sans)
    {
        addSubjectAltNames(certificate, *recipe.sans);
    }
    if (!recipe.extendedKeyUsage.empty())
    {
        std::string usages;
        for (const auto& usage : recipe.extendedKeyUsage)
        {
            // Builds the comma-separated form the extension parser expects, such as
            // "serverAuth,clientAuth".
            usages += (usages.empty() ? "" : ",") + usage;
        }
        addConfExtension(certificate, signer, NID_ext_key_usage, usages);
    }
    if (recipe.paddingBytes > 0)
    {
        addConfExtension(certificate, signer, NID_netscape_comment, std::string(recipe.paddingBytes, 'p'));
    }

    // Ed25519 hashes internally and OpenSSL rejects a separate digest for it. The signing key
    // decides, not the new one, as the issuer's kind may differ. Signing comes last because the
    // signature covers all fields and extensions set above.
    const bool edwards = EVP_PKEY_get_id(signingKey) == EVP_PKEY_ED25519;
    check(X509_sign(certificate, signingKey, edwards ? nullptr : EVP_sha256()) > 0, "sign");
    return made;
}

// The pointers must not be null. Each entry holds its own reference, so the list may outlive the
// Certificate objects passed in.
ca_bundle::CertificateList certificateList(std::initializer_list<const Certificate*> certificates)
{
    ca_bundle::CertificateList list;
    for (const Certificate* certificate : certificates)
    {
        list.push_back(certificate->share());
    }
    return list;
}

std::string pemOf(const X509* certificate)
{
    return pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, const_cast<X509*>(certificate)); },
                   "write certificate");
}

void writeFile(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream in a failed state, so one check covers opening and
    // writing.
    check(static_cast<bool>(out), "write file");
}

} // namespace portald::testsupport
