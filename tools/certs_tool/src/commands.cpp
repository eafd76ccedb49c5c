// The add and remove commands: certificates checked and the bundle published once.
#include <algorithm>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "certs_tool/commands.hpp"
#include "certs_tool/bundleReport.hpp"
#include "certs_tool/publication.hpp"

namespace manager_certs
{
namespace
{
// Edits the loaded certificate list and publishes the result as one new generation. Each command
// builds a separate list named next from context.certificates, leaves the loaded list untouched,
// hands next to publishGeneration and lets report turn the result into output and an exit code.
// Adding judges the entire input before publishing, so one refused certificate means nothing is
// written. Pruning with nothing expired publishes nothing and only reports whether the bundle is
// vouched. The validity test serves twice when adding: once against the clock and once against the
// generation finally chosen.
ca_bundle::CertificatePtr shared(const ca_bundle::CertificatePtr& certificate)
{
    // The second owner releases a reference of its own, so the count goes up first. Without this
    // the loaded list and the new one would release the same reference twice.
    X509_up_ref(certificate.get());
    return ca_bundle::CertificatePtr(certificate.get());
}

bool convertible(const ASN1_TIME* value)
{
    tm converted {};
    // The null test has to come first, because ASN1_TIME_to_tm treats a null time as the current
    // time and reports success. The converted fields are discarded; only the return value matters.
    return value != nullptr && ASN1_TIME_to_tm(value, &converted) == 1;
}

// The success line, preceded by the flush warning when there is one.
int report(const PublishResult& published,
           const std::string& what,
           std::size_t count,
           std::ostream& out,
           std::ostream& err)
{
    if (published.code != 0)
    {
        err << "kelto-manager-certs: " << published.message << '\n';
        return published.code;
    }
    // An unflushed directory is a warning on a completed publication, so the success line and exit
    // code 0 still follow.
    if (published.directoryNotFlushed)
    {
        err << "kelto-manager-certs: " << published.message << '\n';
    }
    out << what << ' ' << count << " certificate(s); published generation " << published.generation << '\n';
    return 0;
}
} // namespace

std::string validityProblem(const X509* certificate, const std::string& identity, int64_t at)
{
    // Both dates are proved readable before describe is asked for them, so the comparisons below
    // work on real times.
    if (!convertible(X509_get0_notBefore(certificate)) || !convertible(X509_get0_notAfter(certificate)))
    {
        // A failed conversion can leave entries in OpenSSL's error queue, where a later, unrelated
        // call would find them.
        ERR_clear_error();
        return identity + ": notBefore/notAfter is not a valid ASN.1 time";
    }
    ca_bundle::CertificateFacts facts = ca_bundle::describe(certificate, nullptr);
    if (at < facts.notBefore)
    {
        return identity + ": not yet valid (notBefore " + formatUtc(facts.notBefore) + ")";
    }
    // Both ends are inclusive. With notBefore 100 and notAfter 200, the times 100 and 200 pass, 99
    // is not yet valid and 201 is expired.
    if (facts.notAfter >= at)
    {
        return {};
    }
    return identity + ": expired (notAfter " + formatUtc(facts.notAfter) + ")";
}

int runAdd(WriteContext& context,
           std::string_view inputText,
           const std::string& inputPath,
           std::ostream& out,
           std::ostream& err)
{
    ca_bundle::ParsedBundle input = ca_bundle::parseBundle(inputText);
    if (!input.wellFormed)
    {
        err << "kelto-manager-certs: add: input file at " << inputPath << " is malformed\n";
        return 2;
    }
    // Tested after wellFormed, so a damaged file is reported as malformed and not as empty.
    if (input.certificates.empty())
    {
        err << "kelto-manager-certs: add: input file at " << inputPath << " contains no certificates\n";
        return 2;
    }
    ca_bundle::CertificateList next;
    std::vector<std::string> existing;
    for (const auto& certificate : context.certificates)
    {
        next.push_back(shared(certificate));
        existing.push_back(ca_bundle::identityOf(certificate.get()));
    }
    const int64_t now = portald::common::epochSeconds(context.clock.now());
    std::vector<std::string> accepted;
    // Borrowed pointers, kept alive by input until the function returns. Entry i belongs to the
    // identity at accepted[i], so the two vectors must grow together.
    std::vector<const X509*> added;
    for (const auto& certificate : input.certificates)
    {
        std::string identity = ca_bundle::identityOf(certificate.get());
        if (identity.empty())
        {
            err << "kelto-manager-certs: add: a certificate in " << inputPath << " could not be identified\n";
            return 2;
        }
        if (std::find(existing.begin(), existing.end(), identity) != existing.end())
        {
            err << "kelto-manager-certs: add: " << identity << ": duplicate of an existing certificate\n";
            return 1;
        }
        if (std::find(accepted.begin(), accepted.end(), identity) != accepted.end())
        {
            err << "kelto-manager-certs: add: " << identity << ": duplicate within the input file\n";
            return 1;
        }
        if (!ca_bundle::describe(certificate.get(), context.servedLeaf).isCa)
        {
            err << "kelto-manager-certs: add: " << identity << ": not a CA\n";
            return 1;
        }
        std::string problem = validityProblem(certificate.get(), identity, now);
        if (!problem.empty())
        {
            err << "kelto-manager-certs: add: " << problem << '\n';
            return 1;
        }
        accepted.push_back(identity);
        added.push_back(certificate.get());
        next.push_back(shared(certificate));
    }
    // Publishing may wait for a later second than now. A certificate with notAfter 1000 passes at
    // now 1000, but is refused here if the generation becomes 1001. The captures by reference hold
    // because publishGeneration runs the check before it returns.
    GenerationCheck stillValid = [&](int64_t generation)
    {
        for (std::size_t i = 0; i < added.size(); ++i)
        {
            std::string problem = validityProblem(added[i], accepted[i], generation);
            if (!problem.empty())
            {
                return problem;
            }
        }
        return std::string();
    };
    PublishResult published = publishGeneration(context, next, stillValid, std::nullopt);
    return report(published, "added", input.certificates.size(), out, err);
}

int runRemove(WriteContext& context, const std::string& identity, std::ostream& out, std::ostream& err)
{
    // An empty identity is what runAdd treats as unidentifiable, so accepting one here could match
    // such certificates in the bundle.
    if (identity.empty())
    {
        err << "kelto-manager-certs: remove: no identity given; pass the identity 'inspect' prints for the "
               "certificate\n";
        return 1;
    }
    ca_bundle::CertificateList next;
    std::size_t removed = 0;
    for (const auto& certificate : context.certificates)
    {
        if (ca_bundle::identityOf(certificate.get()) == identity)
        {
            // The loop goes on after a match, so several certificates with the same identity go
            // together and the count can exceed one. Removing the last certificate is refused
            // later, by publishGeneration's empty-list check.
            ++removed;
        }
        else
        {
            next.push_back(shared(certificate));
        }
    }
    if (removed == 0)
    {
        err << "kelto-manager-certs: remove: identity " << identity << " not found in bundle\n";
        return 1;
    }
    return report(publishGeneration(context, next, {}, std::nullopt), "removed", removed, out, err);
}

int runPruneExpired(WriteContext& context, std::ostream& out, std::ostream& err)
{
    const int64_t now = portald::common::epochSeconds(context.clock.now());
    ca_bundle::CertificateList next;
    std::size_t pruned = 0;
    for (const auto& certificate : context.certificates)
    {
        // Strictly less, in line with validityProblem: a certificate whose notAfter equals now is
        // still valid and stays.
        if (ca_bundle::describe(certificate.get(), nullptr).notAfter < now)
        {
            ++pruned;
        }
        else
        {
            next.push_back(shared(certificate));
        }
    }
    if (pruned == 0)
    {
        // With nothing to drop, the loaded state is reassembled as a parsed bundle so that vouch
        // can judge it. A bad verdict, or a generation other than the current one, only adds a
        // hint; the exit code stays 0.
        ca_bundle::ParsedBundle loaded;
        for (const auto& certificate : context.certificates)
        {
            loaded.certificates.push_back(shared(certificate));
        }
        loaded.wellFormed = context.pemClean;
        loaded.publication = context.block;
        std::string pem = ca_bundle::serializeCertificates(loaded.certificates);
        ca_bundle::VouchResult verdict = ca_bundle::vouch(loaded, context.servedLeaf, pem.size(), std::nullopt);
        if (verdict.verdict != ca_bundle::VouchVerdict::Vouched || verdict.generation != context.currentGeneration)
        {
            err << "kelto-manager-certs: prune-expired: bundle is not vouched; run 'stamp' to publish it\n";
        }
        out << "nothing to prune\n";
        return 0;
    }
    return report(publishGeneration(context, next, {}, std::nullopt), "pruned", pruned, out, err);
}

int runStamp(WriteContext& context, std::ostream& out, std::ostream& err)
{
    ca_bundle::CertificateList next;
    for (const auto& certificate : context.certificates)
    {
        next.push_back(shared(certificate));
    }
    // The same certificates go out under a fresh generation, and publishGeneration's limits and
    // chain check still apply to them.
    return report(publishGeneration(context, next, {}, std::nullopt), "stamped", next.size(), out, err);
}
} // namespace manager_certs
