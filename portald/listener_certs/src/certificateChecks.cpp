// OpenSSL-backed checks of the served certificate and the CA bundle, used by
// the CA source, the TLS context and the status log.
#include "portald/listener_certs/certificateChecks.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace portald::http
{

namespace
{

// OpenSSL takes non-const pointers where it only reads.
X509* mutableCertificate(const X509* certificate)
{
    return const_cast<X509*>(certificate);
}

// Empties the thread's OpenSSL error queue on scope exit. The checks below declare it first, so it
// is destroyed last and a failed call leaves no stale error for later TLS code on the same thread
// to misread. Errors queued before the check are dropped too.
struct ErrorQueueClearer
{
    ~ErrorQueueClearer() { ERR_clear_error(); }
};

struct GeneralNamesDeleter
{
    void operator()(GENERAL_NAMES* names) const noexcept { GENERAL_NAMES_free(names); }
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(),
                         [](char x, char y)
                         {
                             // Only ASCII letters are folded, so the result does not depend on the
                             // process locale.
                             const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                             return lower(x) == lower(y);
                         });
}

bool usableAddress(const ASN1_OCTET_STRING* address)
{
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    const int length = ASN1_STRING_length(address);
    if (length == 4)
    {
        return bytes[0] != 127;
    }
    static constexpr unsigned char kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return !(length == 16 && std::memcmp(bytes, kIpv6Loopback, 16) == 0);
}

bool usableDnsName(const ASN1_IA5STRING* name, const std::vector<std::string>& localNames)
{
    // The view takes its length from the ASN.1 string instead of relying on a terminator.
    const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name)),
                                static_cast<std::size_t>(ASN1_STRING_length(name)));
    return !text.empty()
           && std::none_of(localNames.begin(), localNames.end(),
                           [&](const std::string& local) { return equalsIgnoringAsciiCase(text, local); });
}

} // namespace

std::string subjectOfCertificate(const X509* certificate)
{
    const ErrorQueueClearer clearer;
    if (certificate == nullptr)
    {
        return {};
    }
    char buffer[256];
    // A subject that does not fit is cut to the buffer and still terminated. The result has the
    // slash form, such as /CN=served.
    if (X509_NAME_oneline(X509_get_subject_name(certificate), buffer, sizeof(buffer)) == nullptr)
    {
        return {};
    }
    return buffer;
}

std::optional<int32_t> daysUntilExpiry(const X509* certificate)
{
    const ErrorQueueClearer clearer;
    const ASN1_TIME* notAfter = certificate != nullptr ? X509_get0_notAfter(certificate) : nullptr;
    int days = 0;
    int seconds = 0;
    // A null start time makes ASN1_TIME_diff() count from now, so a date in the past gives
    // negative parts.
    if (notAfter == nullptr || ASN1_TIME_diff(&days, &seconds, nullptr, notAfter) != 1)
    {
        return std::nullopt;
    }
    if (days != 0)
    {
        return days;
    }
    // Within a day of expiry days is 0 and only seconds carries the sign: two hours left gives 0,
    // two hours past gives -1. A negative result therefore means expired.
    return seconds < 0 ? -1 : 0;
}

// Compares only the signature with the CA's key; dates and purpose are the business of
// chainValidates().
bool caSignsLeaf(const X509* leaf, const X509* ca)
{
    const ErrorQueueClearer clearer;
    if (leaf == nullptr || ca == nullptr)
    {
        return false;
    }
    EVP_PKEY* key = X509_get0_pubkey(ca);
    // X509_verify() can also return a negative value on error, so only 1 counts as signed.
    return key != nullptr && X509_verify(mutableCertificate(leaf), key) == 1;
}

// Puts the whole bundle into a temporary trust store and verifies the leaf against it, at the
// epoch second in at or, without one, at the current time. A missing leaf or empty bundle yields a
// default ChainCheck.
ChainCheck chainValidates(const X509* leaf, const ca_bundle::CertificateList& certificates, std::optional<int64_t> at)
{
    const ErrorQueueClearer clearer;
    if (leaf == nullptr || certificates.empty())
    {
        return {};
    }
    const ChainCheck internalError {false, "internal error"};
    // Declared before the context so that it is destroyed after it; the context refers to the
    // store.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    if (!store || !context)
    {
        return internalError;
    }
    for (const auto& certificate : certificates)
    {
        if (!certificate || X509_STORE_add_cert(store.get(), certificate.get()) != 1)
        {
            return internalError;
        }
    }
    // Lets a chain end at a store certificate that is not self-signed, so the root need not be in
    // the bundle.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_SSL_SERVER);
    // The last argument would supply extra untrusted certificates; with none given, intermediates
    // can come only from the bundle.
    if (X509_STORE_CTX_init(context.get(), store.get(), mutableCertificate(leaf), nullptr) != 1)
    {
        return internalError;
    }
    if (at)
    {
        X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(*at));
    }
    const int result = X509_verify_cert(context.get());
    if (result == 1)
    {
        return {true, {}};
    }
    // Zero means the chain was judged and rejected, which has a reason worth showing; a negative
    // result means the verification itself could not run.
    if (result == 0)
    {
        return {false, X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()))};
    }
    return internalError;
}

bool leafHasUsableSan(const X509* leaf, const std::vector<std::string>& localNames)
{
    const ErrorQueueClearer clearer;
    if (leaf == nullptr)
    {
        return false;
    }
    const std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr)));
    // Null covers a certificate without the extension as well as one whose extension cannot be
    // decoded.
    if (!names)
    {
        return false;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if ((name->type == GEN_IPADD && usableAddress(name->d.iPAddress))
            || (name->type == GEN_DNS && usableDnsName(name->d.dNSName, localNames)))
        {
            return true;
        }
    }
    return false;
}

bool leafHasUsableSan(const X509* leaf)
{
    return leafHasUsableSan(leaf, localHostNames());
}

std::vector<std::string> localHostNames()
{
    std::vector<std::string> names {"localhost", "localhost.localdomain"};
    char buffer[256] {};
    if (::gethostname(buffer, sizeof(buffer)) == 0)
    {
        // gethostname() may leave a truncated name without a terminator.
        buffer[sizeof(buffer) - 1] = '\0';
        const std::string host(buffer);
        if (!host.empty())
        {
            names.push_back(host);
            // Searching from index 1 keeps the short name from being empty: web1.lan also adds
            // web1, while a host starting with a dot does not add an empty entry.
            const std::size_t dot = host.find('.', 1);
            if (dot != std::string::npos)
            {
                names.push_back(host.substr(0, dot));
            }
        }
    }
    return names;
}

} // namespace portald::http
