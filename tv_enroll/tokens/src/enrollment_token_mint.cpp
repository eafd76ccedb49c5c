// Minting a new enrollment token for auth.sock (and the operator's token command): a token is
// made only for an address the agents' listener's certificate covers, so an agent enrolls with
// the manager that issued it.
#include <tv_enroll/tokens/token_mint.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_enroll/tokens/tokens_state.h>
#include <tv_enroll/answers/local_answer.h>
#include <tv_enrollment/x509_op.h>

#include <tv_enroll/basics/checked.h>

namespace
{
namespace members = auth_vocabulary::members;

// A member that is missing, empty or not a string yields the fallback. Otherwise the result points
// into the cJSON tree, so it must be copied before the tree is deleted; readListener does so by
// assigning it to std::string members.
const char* confString(const cJSON* https, const char* name, const char* fallback)
{
    const cJSON* item = cJSON_GetObjectItem(https, name);
    return cJSON_IsString(item) && *item->valuestring ? item->valuestring : fallback;
}

// Looks for the ASCII control characters 1 to 31 and 127. The cast to unsigned keeps bytes from
// 128 up, as in UTF-8 text, from turning negative, so accented letters pass.
bool hasControl(const char* text)
{
    for (const char* c = text; *c; ++c)
    {
        const unsigned char u = static_cast<unsigned char>(*c);
        if ((u >= 1 && u <= 31) || u == 127)
        {
            return true;
        }
    }
    return false;
}

// The buffer has 16 bytes because inet_pton writes that many for IPv6; IPv4 needs 4. A host name
// fails both conversions.
bool isIpLiteral(const char* address)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1;
}

// Builds the shortest form of the endpoint, leaving out what equals a default. An address with a
// colon is taken as IPv6 and put in brackets, so that its colons are not confused with the port's.
// With a port and path that are not the defaults, "::1", 2000 and "//a/b//" give "[::1]:2000/a/b".
std::string endpoint(const char* address, long port, const char* prefix)
{
    std::string out = strchr(address, ':') ? std::string("[") + address + "]" : address;
    if (port != ETOKEN_DEFAULT_PORT)
    {
        out += ":" + std::to_string(port);
    }
    std::string path = prefix;
    const size_t first = path.find_first_not_of('/');
    path = first == std::string::npos ? "" : path.substr(first);
    while (!path.empty() && path.back() == '/')
    {
        path.pop_back();
    }
    // An empty path has to be written as "/", because writing nothing is reserved for the default
    // path. Prefixes such as "" and "///" both end up here.
    if (path.empty())
    {
        out += "/";
    }
    else if (path != ETOKEN_DEFAULT_PATH)
    {
        out += "/" + path;
    }
    return out;
}

// Stores the reason and hands back rc, so a caller can refuse in a single return statement. The
// text goes through "%s", so a percent sign in it is not taken for a format; a reason longer than
// the buffer is cut.
int fail(char* reason, size_t size, int rc, const char* text)
{
    snprintf(reason, size, "%s", text);
    return rc;
}

// The format must contain exactly one %s, which takes the value; callers pass literals for it.
int failWith(char* reason, size_t size, int rc, const char* format, const char* value)
{
    snprintf(reason, size, format, value);
    return rc;
}

// Optional member checks of "token_create": 0, or the error code.
bool optionalNumber(const cJSON* item, double maximum, double* out)
{
    // An absent or null member is accepted and leaves *out alone, so the caller has to set the
    // default beforehand. Unlike the store's readNumber, this keeps the fraction, which is lost
    // only in the caller's cast to an integer.
    if (!item || cJSON_IsNull(item))
    {
        return true;
    }
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble) || item->valuedouble < 0 ||
        item->valuedouble > maximum)
    {
        return false;
    }
    *out = item->valuedouble;
    return true;
}

// The expected kind is passed as one of cJSON's own type tests, such as cJSON_IsString; a member
// that is absent or null passes without it.
bool optionalKind(const cJSON* item, cJSON_bool (*is)(const cJSON*))
{
    return !item || cJSON_IsNull(item) || is(item);
}

// The request's own limits: 0, or -1 with the reason.
int checkRequest(const etoken_mint_request_t* request, char* reason, size_t size)
{
    if (!request->address || !*request->address)
    {
        return fail(reason, size, -1, "address is required");
    }
    // Only the upper bound is tested here, 315360000 seconds or 3650 days. A value below 1 is not
    // an error, since fillMint replaces it with the default lifetime.
    if (request->ttl > ETOKEN_MAX_TTL)
    {
        snprintf(reason, size, "ttl must be between 1 and %ld seconds (%ld days); 0 takes the default", ETOKEN_MAX_TTL,
                 3650L);
        return -1;
    }
    // One table gives the three texts the same two checks, and the member name in it goes into the
    // reason. A null text is skipped, as description and prefix are optional. The limits are
    // inclusive: an address of 253 bytes passes and one of 254 is refused.
    const struct
    {
        const char* name;
        const char* text;
        size_t limit;
    } texts[] = {{"address", request->address, ETOKEN_MAX_ADDRESS},
                 {"description", request->description, ETOKEN_MAX_TEXT},
                 {"prefix", request->prefix, ETOKEN_MAX_TEXT}};
    for (const auto& t : texts)
    {
        if (t.text && strlen(t.text) > t.limit)
        {
            snprintf(reason, size, "%s is longer than the %zu characters accepted", t.name, t.limit);
            return -1;
        }
        if (t.text && hasControl(t.text))
        {
            return failWith(reason, size, -1, "%s contains a control character", t.name);
        }
    }
    return 0;
}

// The agents' listener as the remote configuration sets it.
struct Listener
{
    long port = 0;
    std::string prefix;
    std::string certificatePath;
    std::string caPath;
};

bool readListener(Listener* listener)
{
    // The section belongs to this function and is deleted below, after the strings have been
    // copied out. Without a "remote" section the mint fails, but a section that lacks "https" is
    // fine: cJSON lookups on null return null, so each setting falls back to its default.
    cJSON* remote = w_mconf_get_section("remote");
    if (!remote)
    {
        return false;
    }
    const cJSON* https = cJSON_GetObjectItem(remote, "https");
    const cJSON* portItem = cJSON_GetObjectItem(https, "port");
    // The port is not range checked here. fillMint does that after choosing between this value and
    // the one in the request.
    listener->port = cJSON_IsNumber(portItem) ? static_cast<long>(portItem->valuedouble) : 1517;
    listener->prefix = confString(https, "global_prefix", "/kelto-manager/");
    listener->certificatePath = confString(https, "certificate", KELTO_PORTALD_CERT);
    listener->caPath = confString(https, "ca_certificate", KELTO_ROOT_CA);
    cJSON_Delete(remote);
    return true;
}

// The anchor among the CAs that signs the listener's certificate, embedded or pinned in the mint.
int anchorMint(X509* certificate, const std::string& caPath, bool embedCa, etoken_mint_t* mint, char* reason,
               size_t size)
{
    // Returns 0 with either mint->ca or the pin set, -1 for a problem the operator can correct in
    // the certificates, and -2 for an internal failure. It does not clean up the mint when it
    // fails; etoken_mint_prepare does.
    size_t caCount = 0;
    X509** cas = w_x509_load_all_pem(caPath.c_str(), &caCount);
    X509* anchor = nullptr;
    // Stops at the first CA that signed the listener's certificate. The anchor is a pointer into
    // cas, not a copy, so the array can only be released after the pin has been computed.
    for (size_t i = 0; cas && i < caCount && !anchor; ++i)
    {
        anchor = w_x509_signed_by(certificate, cas[i]) ? cas[i] : nullptr;
    }
    int rc = 0;
    if (!cas)
    {
        rc = failWith(reason, size, -1, "no ca_certificate: cannot read '%s'", caPath.c_str());
    }
    else if (!anchor)
    {
        rc = fail(reason, size, -1, "ca does not sign the listener certificate");
    }
    else if (embedCa)
    {
        // Embedding takes all the certificates of the CA file, not just the anchor; the anchor
        // only proves that one of them signed the listener's certificate.
        mint->ca = w_x509_certificates_pem(cas, caCount);
        if (!mint->ca)
        {
            rc = failWith(reason, size, -2, "cannot read the ca_certificate '%s'", caPath.c_str());
        }
        else if (strlen(mint->ca) > ETOKEN_MAX_CA)
        {
            rc = failWith(reason, size, -1, "the ca_certificate '%s' is too large to embed", caPath.c_str());
        }
    }
    else if (w_x509_spki_sha256(anchor, mint->pin) != 0)
    {
        rc = fail(reason, size, -2, "cannot compute the pin of the ca_certificate");
    }
    else
    {
        mint->has_pin = 1;
    }
    w_x509_free_all(cas, caCount);
    return rc;
}

// The listener's certificate names the address (and more than loopback), and a CA anchors it.
int certifyAddress(const etoken_mint_request_t* request, const Listener& listener, etoken_mint_t* mint,
                   char* reason, size_t size)
{
    X509* certificate = w_x509_load_pem(listener.certificatePath.c_str());
    if (!certificate)
    {
        return failWith(reason, size, -1, "cannot read the listener certificate '%s'",
                        listener.certificatePath.c_str());
    }
    int rc = 0;
    // Tested before the address, so a certificate limited to loopback is refused with this reason
    // even when the requested address is itself a loopback one.
    if (w_x509_only_loopback(certificate))
    {
        rc = fail(reason, size, -1, "certificate only names loopback");
    }
    else if (!w_x509_matches_address(certificate, request->address))
    {
        rc = fail(reason, size, -1, "address not in certificate SAN");
    }
    else
    {
        // An IP address that the certificate covers is allowed, and the operator is only warned.
        // The warning comes before the CA is checked, so it can appear for a mint that is then
        // refused.
        if (isIpLiteral(request->address))
        {
            mwarn("Enrollment token address '%s' is an IP address: the token stops working if the manager's address "
                  "changes. Use a DNS name if the manager's IP address can change.",
                  request->address);
        }
        rc = anchorMint(certificate, listener.caPath, request->embed_ca, mint, reason, size);
    }
    X509_free(certificate);
    return rc;
}

// The endpoint the token names, in the grammar agents read, and the rest of the mint.
int fillMint(const etoken_mint_request_t* request, const Listener& listener, etoken_mint_t* mint, char* reason,
             size_t size)
{
    // A port of 0, which local_token_create passes when the member is absent, means the listener's
    // configured port. The range test comes after the choice, so it covers a bad value from either
    // source.
    const long port = request->port >= 1 ? static_cast<long>(request->port) : listener.port;
    if (port < 1 || port > 65535)
    {
        return fail(reason, size, -1, "invalid port");
    }
    const std::string address =
        endpoint(request->address, port, request->prefix ? request->prefix : listener.prefix.c_str());
    // A throwaway token is encoded just to learn whether the encoder accepts the address, and the
    // text is dropped. The probe borrows the string's buffer through const_cast, so it must not be
    // passed to anything that frees its members.
    enrollment_token_t probe {};
    probe.version = ETOKEN_VERSION;
    probe.address = const_cast<char*>(address.c_str());
    probe.has_pin = 1;
    char* text = etoken_encode(&probe);
    if (!text)
    {
        return fail(reason, size, -1, "address does not follow the endpoint grammar");
    }
    free(text);
    // The strings are duplicated because the request only points into the caller's JSON, while the
    // mint owns what etoken_mint_free releases. A lifetime below 1 becomes 2592000 seconds, which
    // is 30 days.
    mint->address = ENROLLD_CHECKED(strdup(address.c_str()));
    mint->ttl = request->ttl >= 1 ? request->ttl : ETOKEN_DEFAULT_TTL;
    mint->max_uses = request->max_uses;
    mint->no_credential = request->no_credential;
    mint->description = request->description ? ENROLLD_CHECKED(strdup(request->description)) : nullptr;
    return 0;
}
} // namespace

// Releases what the mint owns but not the struct, which lives on the caller's stack in
// local_token_create. Zeroing it makes a second call harmless, since free accepts null pointers.
void etoken_mint_free(etoken_mint_t* mint)
{
    if (!mint)
    {
        return;
    }
    free(mint->address);
    free(mint->ca);
    free(mint->description);
    memset(mint, 0, sizeof(*mint));
}

int etoken_mint_prepare(const etoken_mint_request_t* request, etoken_mint_t* mint, char* reason, size_t size)
{
    if (!request || !mint)
    {
        return fail(reason, size, -2, "internal error: no request");
    }
    // Clears the mint without freeing anything, so it must not own strings when it is passed in.
    // From here on, cleaning up after a failure at any stage is correct, because members not yet
    // set are null.
    memset(mint, 0, sizeof(*mint));
    // The stages run from cheap to costly: the request's own limits, the configuration, the
    // certificates and finally the endpoint. The first failure ends the run and its reason is the
    // one reported.
    int rc = checkRequest(request, reason, size);
    if (rc != 0)
    {
        return rc;
    }
    Listener listener;
    if (!readListener(&listener))
    {
        return fail(reason, size, -2, "cannot read the remote configuration");
    }
    rc = certifyAddress(request, listener, mint, reason, size);
    if (rc == 0)
    {
        rc = fillMint(request, listener, mint, reason, size);
    }
    // A failed mint is emptied here, including an embedded CA found too large, so callers have to
    // free it only after a 0.
    if (rc != 0)
    {
        etoken_mint_free(mint);
    }
    return rc;
}

cJSON* local_token_create(const cJSON* arguments)
{
    // Tested before the arguments are looked at, so a worker gives this refusal even to a
    // malformed request.
    if (enroll_tokens_state().config->worker_node)
    {
        return local_answer_refusal(9015);
    }
    const cJSON* address = cJSON_GetObjectItem(arguments, members::kAddress);
    if (!arguments || !cJSON_IsString(address) || !*address->valuestring)
    {
        return local_answer_refusal(9004);
    }
    const cJSON* prefix = cJSON_GetObjectItem(arguments, members::kPrefix);
    const cJSON* description = cJSON_GetObjectItem(arguments, members::kDescription);
    const cJSON* embed = cJSON_GetObjectItem(arguments, members::kEmbedCa);
    const cJSON* noCredential = cJSON_GetObjectItem(arguments, members::kNoCredential);
    // Zero stands for "not given", because optionalNumber leaves these alone when a member is
    // absent. For port and ttl it later selects the defaults.
    double port = 0, ttl = 0, maxUses = 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!optionalKind(prefix, cJSON_IsString) || !optionalKind(description, cJSON_IsString) ||
        !optionalKind(embed, cJSON_IsBool) || !optionalKind(noCredential, cJSON_IsBool) ||
        !optionalNumber(cJSON_GetObjectItem(arguments, members::kPort), kTwo63, &port) ||
        !optionalNumber(cJSON_GetObjectItem(arguments, members::kTtl), kTwo63, &ttl) ||
        !optionalNumber(cJSON_GetObjectItem(arguments, members::kMaxUses), 4294967295.0, &maxUses))
    {
        return local_answer_refusal(9002);
    }
    // The request borrows its strings from the arguments, so they must stay alive until
    // etoken_mint_prepare returns.
    etoken_mint_request_t request {};
    request.address = address->valuestring;
    // Numbers past the 64-bit range saturate; the range checks below refuse them.
    request.port = port >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(port);
    request.ttl = ttl >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ttl);
    // The cast drops a fraction, so 2.7 becomes 2; the range was checked above, so it cannot
    // overflow.
    request.max_uses = static_cast<uint32_t>(maxUses);
    request.prefix = cJSON_IsString(prefix) ? prefix->valuestring : nullptr;
    request.description = cJSON_IsString(description) ? description->valuestring : nullptr;
    request.embed_ca = cJSON_IsTrue(embed);
    request.no_credential = cJSON_IsTrue(noCredential);
    etoken_mint_t mint {};
    char reason[256] = "";
    const int prepared = etoken_mint_prepare(&request, &mint, reason, sizeof(reason));
    // A refusal is the operator's to correct, so its reason is sent back in the answer. Other
    // failures are logged with their reason, and the client only gets the general error.
    if (prepared == -1)
    {
        char message[512];
        snprintf(message, sizeof(message), "%s: %s", local_error_message(9025), reason);
        // An address with a control character is left out of the log, where a newline in it would
        // split the entry. checkRequest refuses such an address, so it does arrive here.
        if (hasControl(request.address))
        {
            mwarn("%s.", message);
        }
        else
        {
            mwarn("%s (address '%s').", message, request.address);
        }
        return local_answer_error_text(9025, message);
    }
    if (prepared != 0)
    {
        merror("Cannot prepare an enrollment token: %s.", reason);
        return local_answer_error(9001);
    }
    // Called before the new token is added, so that the store first gets the chance to pick up a
    // changed file. The result is not used: minting goes on with the tokens in memory.
    etoken_store_reload_if_changed();
    cJSON* data = nullptr;
    const int created = etoken_store_create(&mint, time(nullptr), &data);
    // The mint is released whatever the outcome, as the answer is built from data and the code in
    // created alone.
    etoken_mint_free(&mint);
    // Both codes mean that the store has no room, by count for -2 and by file size for -3. They
    // get a text of their own because purging helps, while other failures end in the general error
    // below.
    if (created == -2 || created == -3)
    {
        char message[512];
        if (created == -2)
        {
            snprintf(message, sizeof(message),
                     "%s: the enrollment token store is full (%d tokens in use); purge it before minting again",
                     local_error_message(9025), ETOKEN_STORE_MAX);
        }
        else
        {
            snprintf(message, sizeof(message),
                     "%s: the enrollment token store would grow past the size the manager replicates; purge it "
                     "before minting again",
                     local_error_message(9025));
        }
        local_log_refusal(9025, message);
        return local_answer_error_text(9025, message);
    }
    if (created != 0)
    {
        return local_answer_refusal(9001);
    }
    return local_answer_data(data);
}
