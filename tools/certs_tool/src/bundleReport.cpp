// The inspect and check commands: the bundle's certificates, times and problems.
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "certs_tool/bundleReport.hpp"

namespace manager_certs
{
namespace
{
// Rounds towards minus infinity, where C++ division rounds towards zero. One second past expiry,
// -1 / 86400 would be 0, and this returns -1, so an expired certificate does not show 0 days
// remaining.
int64_t floorDiv(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The null test has to come first, because ASN1_TIME_to_tm takes a null pointer to mean the
// current time and would succeed.
bool validTime(const ASN1_TIME* value)
{
    tm converted {};
    bool ok = value != nullptr && ASN1_TIME_to_tm(value, &converted) == 1;
    if (!ok)
    {
        // Clears OpenSSL's error queue so this failure is not picked up by a later, unrelated
        // call.
        ERR_clear_error();
    }
    return ok;
}

// Returns the first problem found, or an empty string if there is none. Each certificate is
// checked in bundle order before the bundle as a whole is judged, so an expired certificate is
// reported ahead of a missing publication block.
std::string checkProblem(const ca_bundle::ParsedBundle& bundle, const X509* leaf, uint64_t serialisedBytes)
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto& certificate : bundle.certificates)
    {
        ca_bundle::CertificateFacts facts = ca_bundle::describe(certificate.get(), leaf);
        if (!facts.isCa)
        {
            return facts.identity + ": not a CA";
        }
        // Checked before the comparisons below, which would mean nothing for a time that cannot be
        // converted.
        if (!validTime(X509_get0_notBefore(certificate.get())) || !validTime(X509_get0_notAfter(certificate.get())))
        {
            return facts.identity + ": notBefore/notAfter is not a valid ASN.1 time";
        }
        // Both ends are inclusive: a certificate is accepted in the very second of its notBefore
        // or its notAfter.
        if (now < facts.notBefore)
        {
            return facts.identity + ": not yet valid (notBefore " + formatUtc(facts.notBefore) + ")";
        }
        if (facts.notAfter < now)
        {
            return facts.identity + ": expired (notAfter " + formatUtc(facts.notAfter) + ")";
        }
    }
    ca_bundle::VouchResult verdict = ca_bundle::vouch(bundle, leaf, serialisedBytes, std::nullopt);
    // There is no default label, which lets the compiler warn when a verdict is added without a
    // message. The limits quoted in the texts are literals, so they must be updated by hand if
    // those applied by vouch change.
    switch (verdict.verdict)
    {
    case ca_bundle::VouchVerdict::Vouched: return {};
    case ca_bundle::VouchVerdict::NoCertificates: return "no certificates";
    case ca_bundle::VouchVerdict::NoPublicationBlock:
        return "no publication block (unpublished): portald serves it but tells agents this manager has no "
               "published bundle (generation 0); publish it with 'kelto-manager-certs stamp' (on a worker, "
               "'kelto-manager-certs --from-master')";
    case ca_bundle::VouchVerdict::ContentMismatch: return "content hash does not match the publication block";
    case ca_bundle::VouchVerdict::LeafNotChained: return "no CA signs the served leaf";
    case ca_bundle::VouchVerdict::TooManyCertificates:
        return std::to_string(bundle.certificates.size()) + " certificates (max 6)";
    case ca_bundle::VouchVerdict::TooLarge: return std::to_string(serialisedBytes) + " bytes (max 8191)";
    }
    return "rejected";
}
} // namespace

std::string formatUtc(int64_t seconds)
{
    time_t value = static_cast<time_t>(seconds);
    tm utc {};
    char text[32];
    // The text needs 20 characters and a terminator for a four-digit year. A time that gmtime_r
    // cannot represent, or a text that does not fit, gives "unknown" instead of an unset buffer.
    if (gmtime_r(&value, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    {
        return "unknown";
    }
    return text;
}

// Prints its report and returns 0 even when the bundle is not vouched; runCheck is the command
// whose status tells good from bad.
int runInspect(const ca_bundle::ParsedBundle& bundle, const X509* leaf, std::ostream& out)
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto& certificate : bundle.certificates)
    {
        ca_bundle::CertificateFacts facts = ca_bundle::describe(certificate.get(), leaf);
        // The day count is rounded down: with 86399 seconds left it prints 0, and one second after
        // expiry it prints -1.
        out << "subject: " << facts.subject << '\n'
            << "issuer: " << facts.issuer << '\n'
            << "notAfter: " << formatUtc(facts.notAfter) << " (" << floorDiv(facts.notAfter - now, 86400)
            << " days remaining)\n"
            << "identity: " << facts.identity << '\n'
            << "signsLeaf: " << (facts.signsLeaf ? "yes" : "no") << "\n\n";
    }
    if (bundle.publication)
    {
        out << "publication: " << bundle.publication->generation << '\n';
    }
    else
    {
        out << "publication: 0 (unpublished)\n";
    }
    std::string pem = ca_bundle::serializeCertificates(bundle.certificates);
    // An empty PEM text from a non-empty list means serialising failed. Its size of 0 must not
    // reach vouch as though it were real, so the answer is then "no".
    bool vouched = !(pem.empty() && !bundle.certificates.empty()) &&
                   ca_bundle::vouch(bundle, leaf, pem.size(), std::nullopt).verdict == ca_bundle::VouchVerdict::Vouched;
    out << "vouched: " << (vouched ? "yes" : "no") << '\n';
    return 0;
}

// Returns 0 for a good bundle and 1 for a problem. Callers use 2 for files that could not be read,
// so scripts can tell the two apart.
int runCheck(const ca_bundle::ParsedBundle& bundle, const X509* leaf, uint64_t serialisedBytes, std::ostream& err)
{
    std::string problem = checkProblem(bundle, leaf, serialisedBytes);
    if (problem.empty())
    {
        return 0;
    }
    err << "kelto-manager-certs: check: " << problem << '\n';
    return 1;
}
} // namespace manager_certs
