// Describes a certificate for the TLS inventory and the CA snapshot: names,
// SANs, validity, serial and SHA-256 fingerprint.
#include "portald/listener_certs/certificateDescriptor.hpp"

#include <cctype>
#include <ctime>
#include <memory>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ca_bundle/ca_bundle.hpp"

namespace portald::http
{

namespace
{

// Turns an X509 into plain values: names and SANs as text, validity as epoch seconds, the serial
// as hex and the fingerprint from ca_bundle::identityOf(). A name or serial that cannot be
// rendered becomes empty text, but an unreadable validity date makes describeCertificate() return
// nothing at all. The clearer lives for the whole of that call, so the helpers need not tidy the
// OpenSSL error queue themselves.
struct ErrorQueueClearer
{
    ~ErrorQueueClearer() { ERR_clear_error(); }
};

std::optional<int64_t> secondsOf(const ASN1_TIME* time)
{
    std::tm broken {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1)
    {
        return std::nullopt;
    }
    // The broken-down time is UTC, which timegm() expects; mktime() would shift it by the local
    // zone.
    return static_cast<int64_t>(timegm(&broken));
}

std::string rfc2253Name(const X509_NAME* name)
{
    if (name == nullptr)
    {
        return {};
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Without the ESC_MSB flag, non-ASCII letters stay readable UTF-8 instead of becoming
    // backslash escapes for each byte.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The BIO still owns these bytes and they carry no terminator, so they are copied by length
    // before it is freed.
    return length > 0 && data != nullptr ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::vector<std::string> subjectAltNames(const X509* certificate)
{
    std::vector<std::string> sans;
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    // A certificate without SANs gives null names; the loop is then skipped and the list stays
    // empty.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS)
        {
            const int length = ASN1_STRING_length(name->d.dNSName);
            if (length > 0)
            {
                sans.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                  static_cast<std::size_t>(length));
            }
        }
        else if (name->type == GEN_IPADD)
        {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] {};
            // The length alone tells the family: 4 bytes are IPv4, 16 are IPv6, and an address of
            // another size is left out.
            const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
            if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof(text)))
            {
                sans.emplace_back(text);
            }
        }
    }
    return sans;
}

// Renders the serial as lowercase hex with a prefix, for example 31 as 0x1f.
std::string serialText(const X509* certificate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(serial ? ASN1_INTEGER_to_BN(serial, nullptr) : nullptr,
                                                       BN_free);
    if (!number)
    {
        return {};
    }
    char* hex = BN_bn2hex(number.get());
    if (hex == nullptr)
    {
        return {};
    }
    std::string digits(hex);
    OPENSSL_free(hex);
    const bool negative = !digits.empty() && digits.front() == '-';
    // The sign has to go in front of the prefix: BN_bn2hex() gives -1F for -31, which becomes
    // -0x1f.
    if (negative)
    {
        digits.erase(0, 1);
    }
    for (char& c : digits)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return (negative ? "-0x" : "0x") + digits;
}

} // namespace

std::optional<CertificateDescriptor> describeCertificate(const X509* certificate)
{
    const ErrorQueueClearer clearer;
    if (certificate == nullptr)
    {
        return std::nullopt;
    }
    const auto notBefore = secondsOf(X509_get0_notBefore(certificate));
    const auto notAfter = secondsOf(X509_get0_notAfter(certificate));
    if (!notBefore || !notAfter)
    {
        return std::nullopt;
    }
    CertificateDescriptor descriptor;
    descriptor.subject = rfc2253Name(X509_get_subject_name(certificate));
    descriptor.issuer = rfc2253Name(X509_get_issuer_name(certificate));
    descriptor.sans = subjectAltNames(certificate);
    descriptor.notBefore = *notBefore;
    descriptor.notAfter = *notAfter;
    descriptor.serial = serialText(certificate);
    descriptor.fingerprint = ca_bundle::identityOf(certificate);
    return descriptor;
}

} // namespace portald::http
