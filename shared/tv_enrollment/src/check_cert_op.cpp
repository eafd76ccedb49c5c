// Whether a client certificate's names (SANs, else the common name) match the host, with
// wildcards only as a whole left label.
#include <tv_enrollment/check_cert_op.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include <openssl/x509v3.h>

#include <shared/debug_op.h>

namespace
{
// Labels at '.', at most 127 of at most 63 characters; a trailing dot is not a label.
bool splitLabels(const std::string& text, std::vector<std::string>& labels)
{
    // A trailing dot ends the loop because start then equals the size: "a.b." gives two labels.
    // Empty text gives none, which the caller has to refuse.
    labels.clear();
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        // The count is tested before the push, so the 127th label is kept and a 128th fails. An
        // empty label, as in "a..b", is passed on.
        if (end - start > 63 || labels.size() == 127)
        {
            return false;
        }
        labels.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// A '*' is refused, so a host that itself spells a wildcard matches nothing.
bool validHostLabel(const std::string& label)
{
    if (label.empty() || label.size() > 63 || !isalnum(static_cast<unsigned char>(label.back())))
    {
        return false;
    }
    for (char c : label)
    {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-')
        {
            return false;
        }
    }
    return true;
}
} // namespace

bool match_dns_name(const char* certificate_name, size_t length, const char* host)
{
    // A certificate string carries its own length and may hold a zero byte, at which C string
    // functions would stop reading and compare only the front part.
    if (!certificate_name || length == 0 || memchr(certificate_name, 0, length) || !host)
    {
        return false;
    }
    std::vector<std::string> names;
    std::vector<std::string> hosts;
    if (!splitLabels(std::string(certificate_name, length), names) || !splitLabels(host, hosts) ||
        names.size() != hosts.size() || names.empty())
    {
        return false;
    }
    size_t first = 0;
    // Label counts are equal by now, so "*" stands for exactly one label. "*.example.com" accepts
    // "a.example.com" by comparing from index 1, while "a.b.example.com" has four labels against
    // three and failed above.
    if (validHostLabel(hosts[0]) && names[0] == "*")
    {
        if (hosts.size() == 1)
        {
            return true;
        }
        first = 1;
    }
    for (size_t i = first; i < hosts.size(); ++i)
    {
        if (!validHostLabel(hosts[i]) || strcasecmp(hosts[i].c_str(), names[i].c_str()) != 0)
        {
            return false;
        }
    }
    return true;
}

// Gives 1 on a match, 0 on none and -1 when the peer sent no certificate, so callers must not test
// the result as a plain boolean.
int check_x509_cert(const SSL* session, const char* host)
{
    X509* certificate = SSL_get1_peer_certificate(session);
    if (!certificate)
    {
        return -1;
    }
    int match = 0;
    mdebug1("Checking certificate's subject alternative names.");
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    unsigned char v4[4];
    unsigned char v6[16];
    // The host text is parsed to bytes because IP alternative names hold raw addresses: 4 bytes
    // for IPv4, 16 for IPv6.
    const bool isV4 = inet_pton(AF_INET, host, v4) == 1;
    const bool isV6 = !isV4 && inet_pton(AF_INET6, host, v6) == 1;
    for (int i = 0; names && !match && i < sk_GENERAL_NAME_num(names); ++i)
    {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS)
        {
            match = match_dns_name(reinterpret_cast<const char*>(name->d.dNSName->data),
                                   static_cast<size_t>(name->d.dNSName->length), host);
        }
        else if (name->type == GEN_IPADD)
        {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            match = (isV4 && ip->length == 4 && memcmp(ip->data, v4, 4) == 0) ||
                    (isV6 && ip->length == 16 && memcmp(ip->data, v6, 16) == 0);
        }
    }
    GENERAL_NAMES_free(names);
    if (!match)
    {
        mdebug1("No matching subject alternative names found. Checking common name.");
        X509_NAME* subject = X509_get_subject_name(certificate);
        // The search resumes after index i, so -1 starts at the first entry and a subject with
        // several common names has them tried in turn.
        for (int i = -1; !match && (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;)
        {
            const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
            match = match_dns_name(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                                   static_cast<size_t>(ASN1_STRING_length(cn)), host);
        }
    }
    // The get1 call above took a reference of its own, which is dropped here.
    X509_free(certificate);
    return match ? 1 : 0;
}
