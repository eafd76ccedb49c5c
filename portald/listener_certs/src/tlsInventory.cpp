// Builds and renders the "/tls" document of the administration socket from the
// listener's certificate and the CA source's snapshot.
#include "portald/listener_certs/tlsInventory.hpp"

#include <nlohmann/json.hpp>
#include <kelto_clock/steadyClock.hpp>

#include "portald/listener_certs/caCertificateSource.hpp"
#include "portald/listener_certs/textFormats.hpp"

namespace portald::http
{

namespace
{

using Json = nlohmann::ordered_json;

// Keeps unknown apart from false: an empty optional becomes JSON null.
Json optionalBool(const std::optional<bool>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Shared by the listener's certificate, which lists its SANs, and the bundle entries, which do
// not. The ordered JSON type writes keys in the order they are assigned here.
Json certificateObject(const CertificateDescriptor& description, int64_t evaluatedAt, bool withSans)
{
    Json object = Json::object();
    object["subject"] = description.subject;
    object["issuer"] = description.issuer;
    if (withSans)
    {
        object["sans"] = description.sans;
    }
    object["not_before"] = rfc3339Utc(description.notBefore);
    object["not_before_ts"] = description.notBefore;
    object["not_after"] = rfc3339Utc(description.notAfter);
    object["not_after_ts"] = description.notAfter;
    // Goes negative after expiry: a notAfter of 1000 evaluated at 1060 gives -60.
    object["seconds_until_expiry"] = description.notAfter - evaluatedAt;
    object["fingerprint"] = description.fingerprint;
    object["serial"] = description.serial;
    return object;
}

} // namespace

// Fills only the part that comes from the CA source; the listener and caCertificatePath are left
// untouched for the caller to set.
void copyCaSnapshot(const CaCertificateSnapshot& snapshot, TlsInventory& inventory)
{
    inventory.servedPem = snapshot.pem;
    inventory.matchesActiveLeaf = snapshot.matchesActiveLeaf;
    inventory.chainValid = snapshot.chainValid;
    inventory.chainError = snapshot.chainError;
    inventory.caSubject = snapshot.caSubjects;
    inventory.certificatesCount = snapshot.certificatesCount;
    inventory.certificates = snapshot.certificates;
    inventory.contentSha256 = snapshot.contentSha256;
    // Tells whether the two fields after it mean anything. They are reset when there is no
    // failure, so a reused inventory keeps no old one.
    inventory.readFailing = snapshot.lastReadFailure.has_value();
    inventory.lastReadFailure = snapshot.lastReadFailure ? snapshot.lastReadFailure->failure : ReadFailure {};
    inventory.consecutiveReadFailures = snapshot.lastReadFailure ? snapshot.lastReadFailure->consecutive : 0;
    // The names cross here: the snapshot's publication number becomes generation, while its block
    // becomes publication.
    inventory.generation = snapshot.publication;
    inventory.verdict = snapshot.verdict;
    inventory.publication = snapshot.block;
    inventory.serializedBytes = snapshot.serializedBytes;
    inventory.fileSha256 = snapshot.fileSha256;
}

std::string renderTlsInventory(const TlsInventory& inventory, std::chrono::system_clock::time_point evaluatedAt)
{
    // One instant serves the whole document, so the remaining seconds of all certificates can be
    // compared with each other and with evaluated_at.
    const int64_t at = common::epochSeconds(evaluatedAt);
    Json document = Json::object();
    document["evaluated_at"] = rfc3339Utc(at);
    document["evaluated_at_ts"] = at;
    // The key is left out, not set to null, when there is no listener certificate.
    if (inventory.listener)
    {
        Json listener = certificateObject(inventory.listener->description, at, true);
        const int64_t loadedAt = common::epochSeconds(inventory.listener->loadedAt);
        listener["path"] = inventory.listener->certificatePath;
        listener["loaded_at"] = rfc3339Utc(loadedAt);
        listener["loaded_at_ts"] = loadedAt;
        document["listener"] = std::move(listener);
    }

    const bool hasCertificates = inventory.certificatesCount != 0;
    Json bundle = Json::object();
    bundle["path"] = inventory.caCertificatePath;
    // Null says there are no certificates at all; a number, including 0, is given only for a
    // bundle that has some.
    bundle["publication"] = hasCertificates ? Json(inventory.generation) : Json(nullptr);
    // Needs both conditions, so a bundle without certificates is never shown as vouched.
    bundle["publication_vouched"] = hasCertificates && inventory.verdict == ca_bundle::VouchVerdict::Vouched;
    bundle["content_sha256"] = inventory.contentSha256;
    bundle["certificates_count"] = inventory.certificatesCount;
    bundle["certificates_limit"] = static_cast<uint64_t>(ca_bundle::kMaxCertificates);
    bundle["serialized_bytes"] = inventory.serializedBytes;
    bundle["serialized_bytes_limit"] = ca_bundle::kMaxSerializedBytes;
    bundle["matches_active_leaf"] = optionalBool(inventory.matchesActiveLeaf);
    bundle["chain_valid"] = optionalBool(inventory.chainValid);
    // True only for a known negative result; an unknown chain state shows null above and adds no
    // error text.
    if (inventory.chainValid == false)
    {
        bundle["chain_error"] = inventory.chainError;
    }
    Json certificates = Json::array();
    for (const CaCertificateEntry& entry : inventory.certificates)
    {
        Json certificate = certificateObject(entry, at, false);
        certificate["signs_active_leaf"] = entry.signsActiveLeaf;
        certificates.push_back(std::move(certificate));
    }
    bundle["certificates"] = std::move(certificates);
    // Present only while reads are failing, so a reader can test for the key itself.
    if (inventory.readFailing)
    {
        // The source's own read cap is passed in, so an over-cap message names the limit that was
        // really applied.
        bundle["last_read_failure"] = Json {
            {"cause", describeReadFailure(inventory.lastReadFailure, CaCertificateSource::kBundleReadCap)},
            {"errno", inventory.lastReadFailure.error},
            {"consecutive", inventory.consecutiveReadFailures},
        };
    }
    document["ca_bundle"] = std::move(bundle);
    // Compact output on a single line. The strict handler makes dump() throw on text that is not
    // valid UTF-8 instead of replacing or skipping bytes.
    return document.dump(-1, ' ', false, Json::error_handler_t::strict);
}

} // namespace portald::http
