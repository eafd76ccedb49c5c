// Enrollment tokens: the record encoded and decoded as canonical base64url text, the
// endpoint grammar, the description, and the HKDF keys derived for tokens.
#include <tv_enrollment/enrollment_token.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <agent_constants/agent_constants.h>
#include <text/hex.hpp>
#include <jwt_profile/base64Url.hpp>
#include <jwt_profile/hkdf.hpp>
#include <shared/string_op.h>
#include <tv_enrollment/wipe_free.h>

#include "text_buffer.h"

namespace
{
// Base64 turns three bytes into four characters, so this many bytes become 2147483644 characters,
// which a signed 32-bit int can still hold; one byte more would need 2147483648.
constexpr size_t kMaxBase64UrlInput = 1610612733;

// Clearing alone only resets the length and leaves the characters in the buffer, so they are
// overwritten first.
void wipeString(std::string& text)
{
    if (!text.empty())
    {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

bool isDnsLabelChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Stricter than a lookup would need: no empty label, no hyphen at either end of a label, and no
// trailing dot.
bool validDnsName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
    {
        return false;
    }
    size_t start = 0;
    // The comparison includes equality so that a trailing dot is caught: for "a." start becomes 2,
    // the size, and the empty label found there is refused.
    while (start <= host.size())
    {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos)
        {
            end = host.size();
        }
        std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        {
            return false;
        }
        for (char c : label)
        {
            if (!isDnsLabelChar(c))
            {
                return false;
            }
        }
        if (end == host.size())
        {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool parsesAs(std::string_view literal, int family)
{
    // The view is not NUL-terminated but inet_pton needs a C string; 63 characters plus the
    // terminator fill the copy exactly.
    if (literal.empty() || literal.size() > 63)
    {
        return false;
    }
    char copy[64];
    memcpy(copy, literal.data(), literal.size());
    copy[literal.size()] = '\0';
    // Sixteen bytes hold an address of either family; only the verdict is used.
    unsigned char address[16];
    return inet_pton(family, copy, address) == 1;
}

// Takes the text between the brackets, an IPv6 address with an optional zone. In "fe80::1%25eth0"
// the percent sign is itself written as %25, the zone is "eth0" and only "fe80::1" goes to the
// address parser.
bool validBracketedHost(std::string_view inside)
{
    size_t percent = inside.find('%');
    if (percent == std::string_view::npos)
    {
        return parsesAs(inside, AF_INET6);
    }
    std::string_view zone = inside.substr(percent);
    // Four characters are the least a zone can have: "%25" and one more.
    if (zone.size() < 4 || zone.substr(0, 3) != "%25")
    {
        return false;
    }
    for (char c : zone.substr(3))
    {
        if (!etoken_is_unreserved(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    return parsesAs(inside.substr(0, percent), AF_INET6);
}

// Canonical "adr": default port and default prefix left out.
std::string canonicalEndpoint(const etoken_endpoint_t& endpoint)
{
    std::string out;
    if (endpoint.bracketed)
    {
        out += '[';
    }
    out.append(endpoint.host, endpoint.host_length);
    if (endpoint.bracketed)
    {
        out += ']';
    }
    // The port is printed from its number, so leading zeros vanish: ":08080" comes out as ":8080".
    if (endpoint.has_port && endpoint.port != ETOKEN_DEFAULT_PORT)
    {
        out += ':';
        out += std::to_string(endpoint.port);
    }
    if (endpoint.has_path)
    {
        std::string_view path(endpoint.path);
        if (path != ETOKEN_DEFAULT_PATH && path != ETOKEN_DEFAULT_PATH "/")
        {
            out += '/';
            out += path;
        }
    }
    return out;
}


// Fills out from the parsed object and reports the first rule broken. On failure out may be partly
// filled, and the caller has to clear it. The order of checks decides the code: a token with both
// anchors and a bad address reports the two anchors.
int decodeObject(const cJSON* root, enrollment_token_t* out)
{
    static const char* const kNames[] = {"ver", "adr", "pin", "ca", "key"};
    const cJSON* members[5] = {};
    bool any = false;
    for (const cJSON* item = root->child; item; item = item->next)
    {
        any = true;
        int index = -1;
        for (int i = 0; i < 5; ++i)
        {
            if (item->string && strcmp(item->string, kNames[i]) == 0)
            {
                index = i;
            }
        }
        // Unknown names and repeated ones are both refused, so no member can be silently ignored
        // or replaced by a later one. Names are compared with case.
        if (index < 0 || members[index])
        {
            return ETOKEN_MALFORMED;
        }
        if (index == 0 ? !cJSON_IsNumber(item) : !cJSON_IsString(item))
        {
            return ETOKEN_MALFORMED;
        }
        members[index] = item;
    }
    // An empty object ends here too, as a version error. The comparison is made on the double, so
    // 1.5 is not taken for 1.
    if (!any || !members[0] || members[0]->valuedouble != 1.0)
    {
        return ETOKEN_BAD_VERSION;
    }
    const cJSON* adr = members[1];
    const cJSON* pin = members[2];
    const cJSON* ca = members[3];
    const cJSON* key = members[4];
    if (pin && ca)
    {
        return ETOKEN_TWO_ANCHORS;
    }
    if (!pin && !ca)
    {
        return ETOKEN_NO_ANCHOR;
    }
    etoken_endpoint_t endpoint;
    if (!adr || etoken_endpoint_parse(adr->valuestring, &endpoint) != 0)
    {
        return ETOKEN_BAD_ADDRESS;
    }
    if (pin && !base64url_decode_exact(pin->valuestring, out->pin, ETOKEN_PIN_SIZE))
    {
        return ETOKEN_BAD_PIN;
    }
    if (key && !base64url_decode_exact(key->valuestring, out->key, ETOKEN_KEY_SIZE))
    {
        return ETOKEN_BAD_KEY;
    }
    out->version = ETOKEN_VERSION;
    out->has_pin = pin ? 1 : 0;
    out->has_key = key ? 1 : 0;
    // The address is kept as written in the token; only encoding brings it to canonical form.
    out->address = strdup(adr->valuestring);
    if (!out->address)
    {
        return ETOKEN_MALFORMED;
    }
    if (ca)
    {
        out->ca = strdup(ca->valuestring);
        if (!out->ca)
        {
            return ETOKEN_MALFORMED;
        }
    }
    return ETOKEN_OK;
}

// Describes the first certificate of the PEM text. Text that cannot be parsed yields an
// "unreadable" line and counts as success, so the rest of the description still appears; -1 is
// left for failures to build or append the lines.
int appendCaLines(etoken_text_t* text, const char* pem)
{
    BIO* in = BIO_new_mem_buf(pem, -1);
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    if (!cert)
    {
        return etoken_text_printf(text, "ca: unreadable\n");
    }
    int rc = -1;
    BIO* out = BIO_new(BIO_s_mem());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The chain stops at the first failed write. The digest is computed as its last link, but its
    // hex digits are appended after the BIO's text, directly behind "ca sha256: ".
    if (out && BIO_puts(out, "ca subject: ") > 0 &&
        X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE) >= 0 &&
        BIO_puts(out, "\nca issuer: ") > 0 &&
        X509_NAME_print_ex(out, X509_get_issuer_name(cert), 0, XN_FLAG_ONELINE) >= 0 &&
        BIO_puts(out, "\nca not before: ") > 0 && ASN1_TIME_print(out, X509_get0_notBefore(cert)) &&
        BIO_puts(out, "\nca not after: ") > 0 && ASN1_TIME_print(out, X509_get0_notAfter(cert)) &&
        BIO_puts(out, "\nca sha256: ") > 0 && X509_digest(cert, EVP_sha256(), digest, &digestLength))
    {
        // The data pointer belongs to the BIO, so the text must be appended before the BIO is
        // freed.
        char* data = nullptr;
        long length = BIO_get_mem_data(out, &data);
        rc = etoken_text_append(text, data, static_cast<size_t>(length));
        if (rc == 0)
        {
            const std::string hex = base::utils::hexOf(std::span(digest, digestLength));
            rc = etoken_text_append(text, hex.data(), hex.size());
        }
        if (rc == 0)
        {
            rc = etoken_text_append(text, "\n", 1);
        }
    }
    BIO_free(out);
    X509_free(cert);
    return rc;
}

// Shared by both key derivations below. The secret goes through a 32 byte stack copy, so length
// may be at most 32; the copy is wiped before the result is looked at, which covers the failure
// path as well.
int hkdf(const unsigned char* secret, size_t length, std::string_view label, unsigned char out[32])
{
    if (!secret || !out)
    {
        return -1;
    }
    unsigned char copy[32];
    memcpy(copy, secret, length);
    auto key = jwt_profile::v1::enroll::detail::deriveHkdf(copy, length, label);
    OPENSSL_cleanse(copy, sizeof(copy));
    if (!key || key->size() != 32)
    {
        return -1;
    }
    memcpy(out, key->data(), 32);
    return 0;
}
} // namespace

bool etoken_is_unreserved(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Splits host[:port][/path] without copying: host and path point into text, which must outlive the
// result, and host is delimited by host_length, not by a terminator. The path excludes its leading
// slash. On failure out may hold partial values.
int etoken_endpoint_parse(const char* text, etoken_endpoint_t* out)
{
    if (!out)
    {
        return -1;
    }
    memset(out, 0, sizeof(*out));
    if (!text)
    {
        return -1;
    }
    const char* p = text;
    if (*p == '[')
    {
        const char* close = strchr(p, ']');
        if (!close)
        {
            return -1;
        }
        out->host = p + 1;
        out->host_length = static_cast<size_t>(close - p - 1);
        out->bracketed = 1;
        p = close + 1;
        // Something like "[::1]x" is refused here; only a port, a path or the end may follow the
        // bracket.
        if (*p != ':' && *p != '/' && *p != '\0')
        {
            return -1;
        }
    }
    else
    {
        out->host = p;
        // An IPv6 address without brackets stops at its first colon: "fe80::1" leaves "fe80" as
        // host and then fails because no digit follows that colon.
        out->host_length = strcspn(p, ":/");
        p += out->host_length;
    }
    if (*p == ':')
    {
        ++p;
        size_t digits = 0;
        long port = 0;
        // Up to six digits are read so that a port that is too long is seen as such: "123456"
        // gives six digits and is refused, while the number stays far from overflowing.
        while (p[digits] >= '0' && p[digits] <= '9' && digits < 6)
        {
            port = port * 10 + (p[digits] - '0');
            ++digits;
        }
        if (digits < 1 || digits > 5 || port < 1 || port > 65535 || (p[digits] != '/' && p[digits] != '\0'))
        {
            return -1;
        }
        out->has_port = 1;
        out->port = port;
        p += digits;
    }
    if (*p == '/')
    {
        out->has_path = 1;
        out->path = p + 1;
        for (const char* c = p + 1; *c; ++c)
        {
            // Percent escapes, queries and fragments are refused, since '%', '?' and '#' are not
            // unreserved characters.
            if (*c != '/' && !etoken_is_unreserved(static_cast<unsigned char>(*c)))
            {
                return -1;
            }
        }
    }
    std::string_view host(out->host, out->host_length);
    if (out->bracketed)
    {
        return validBracketedHost(host) ? 0 : -1;
    }
    return validDnsName(host) || parsesAs(host, AF_INET) ? 0 : -1;
}

// The result is a heap string the caller frees, or null on failure. Empty input gives an empty
// string, not null.
char* base64url_encode(const unsigned char* bytes, size_t length)
{
    if (length > kMaxBase64UrlInput || (!bytes && length > 0))
    {
        return nullptr;
    }
    if (length == 0)
    {
        return strdup("");
    }
    char* text = encode_base64(length, reinterpret_cast<const char*>(bytes));
    if (!text)
    {
        return nullptr;
    }
    // The standard alphabet is changed in place and the text is cut at the first padding sign: 32
    // bytes encode to 44 characters with one '=', which leaves 43.
    for (char* c = text; *c; ++c)
    {
        if (*c == '+')
        {
            *c = '-';
        }
        else if (*c == '/')
        {
            *c = '_';
        }
        else if (*c == '=')
        {
            *c = '\0';
            break;
        }
    }
    return text;
}

// On success the caller owns the bytes and should wipe them if they are secret. On failure the
// outputs are null and zero, provided both pointers were given. Empty text is a failure.
int base64url_decode(const char* text, unsigned char** out, size_t* out_length)
{
    if (!out || !out_length)
    {
        return -1;
    }
    *out = nullptr;
    *out_length = 0;
    if (!text || !*text)
    {
        return -1;
    }
    auto decoded = jwt_profile::v1::base64UrlDecodeCanonical(text);
    if (!decoded)
    {
        return -1;
    }
    // At least one byte is requested because malloc(0) may return null, which would look like
    // running out of memory.
    unsigned char* bytes = static_cast<unsigned char*>(malloc(decoded->size() ? decoded->size() : 1));
    if (!bytes)
    {
        wipeString(*decoded);
        return -1;
    }
    memcpy(bytes, decoded->data(), decoded->size());
    *out = bytes;
    *out_length = decoded->size();
    wipeString(*decoded);
    return 0;
}

// Writes out only when the decoded length is exactly size. The temporary bytes are wiped either
// way, since keys pass through here.
bool base64url_decode_exact(const char* text, unsigned char* out, size_t size)
{
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (base64url_decode(text, &bytes, &length) != 0)
    {
        return false;
    }
    bool ok = length == size;
    if (ok)
    {
        memcpy(out, bytes, size);
    }
    // A non-null pointer is certain here, because the decoder succeeded.
    OPENSSL_cleanse(bytes, length);
    free(bytes);
    return ok;
}

// The length is compared first, so longer or shorter text is turned down before the decoding
// check.
bool etoken_is_token_id(const char* text)
{
    return text && strlen(text) == ETOKEN_ID_TEXT_SIZE &&
           jwt_profile::v1::isCanonicalBase64UrlOf(text, ETOKEN_ID_SIZE);
}

// Gives the token text as a heap string, or null when the record breaks a rule or memory runs out.
// Members are added in a fixed order and the address in canonical form, so equivalent addresses
// such as one with and one without the default port encode alike.
char* etoken_encode(const enrollment_token_t* token)
{
    // The last test refuses both faulty cases at once: pin and CA together compare true with true,
    // neither compares false with false.
    if (!token || token->version != ETOKEN_VERSION || (token->has_pin != 0) == (token->ca != nullptr))
    {
        return nullptr;
    }
    etoken_endpoint_t endpoint;
    if (etoken_endpoint_parse(token->address, &endpoint) != 0)
    {
        return nullptr;
    }
    cJSON* root = cJSON_CreateObject();
    char* pin = token->has_pin ? base64url_encode(token->pin, ETOKEN_PIN_SIZE) : nullptr;
    char* key = token->has_key ? base64url_encode(token->key, ETOKEN_KEY_SIZE) : nullptr;
    cJSON* keyItem = nullptr;
    char* printed = nullptr;
    bool ok = root && (!token->has_pin || pin) && (!token->has_key || key) &&
              cJSON_AddNumberToObject(root, "ver", ETOKEN_VERSION) &&
              cJSON_AddStringToObject(root, "adr", canonicalEndpoint(endpoint).c_str()) &&
              (token->has_pin ? cJSON_AddStringToObject(root, "pin", pin) != nullptr
                              : cJSON_AddStringToObject(root, "ca", token->ca) != nullptr);
    // The item is remembered because cJSON keeps its own copy of the key text, which has to be
    // wiped before the tree is deleted.
    if (ok && key)
    {
        keyItem = cJSON_AddStringToObject(root, "key", key);
        ok = keyItem != nullptr;
    }
    if (ok)
    {
        printed = cJSON_PrintUnformatted(root);
    }
    // From here on every path runs through the same cleanup, whether or not the steps above
    // succeeded. The returned text still carries the credential, so the caller has to treat it as
    // a secret.
    char* text = printed ? base64url_encode(reinterpret_cast<unsigned char*>(printed), strlen(printed)) : nullptr;
    if (keyItem && keyItem->valuestring)
    {
        OPENSSL_cleanse(keyItem->valuestring, strlen(keyItem->valuestring));
    }
    cJSON_Delete(root);
    free(pin);
    wipeFree(key);
    wipeFree(printed);
    return text;
}

// Decodes base64url, then JSON, then the members. On failure out ends up zeroed. Its earlier
// content is overwritten without being freed, so a record in use must go through etoken_clear
// first.
int etoken_decode(const char* text, enrollment_token_t* out)
{
    if (!out)
    {
        return ETOKEN_MALFORMED;
    }
    memset(out, 0, sizeof(*out));
    unsigned char* bytes = nullptr;
    size_t length = 0;
    if (!text || base64url_decode(text, &bytes, &length) != 0)
    {
        return ETOKEN_MALFORMED;
    }
    int rc = ETOKEN_MALFORMED;
    // A zero byte would end the JSON text early and hide whatever follows it, so such input is
    // malformed. The extra byte is for the terminator.
    char* json = memchr(bytes, 0, length) ? nullptr : static_cast<char*>(malloc(length + 1));
    if (json)
    {
        memcpy(json, bytes, length);
        json[length] = '\0';
        // The last argument makes the parser insist that the text ends after the value, so
        // trailing characters fail the parse.
        cJSON* root = cJSON_ParseWithOpts(json, nullptr, 1);
        if (cJSON_IsObject(root))
        {
            rc = decodeObject(root, out);
        }
        // The loop does not stop at the first hit: a refused token may carry "key" twice, and each
        // copy is wiped.
        for (cJSON* item = root ? root->child : nullptr; item; item = item->next)
        {
            if (item->string && strcmp(item->string, "key") == 0 && cJSON_IsString(item))
            {
                OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
            }
        }
        cJSON_Delete(root);
        OPENSSL_cleanse(json, length);
        free(json);
    }
    OPENSSL_cleanse(bytes, length);
    free(bytes);
    if (rc != ETOKEN_OK)
    {
        etoken_clear(out);
    }
    return rc;
}

// Frees the strings and zeroes the record, so clearing it twice is harmless. The key holds the
// token id first and the secret after it; the secret part is wiped with a call the compiler may
// not drop.
void etoken_clear(enrollment_token_t* token)
{
    if (!token)
    {
        return;
    }
    free(token->address);
    free(token->ca);
    OPENSSL_cleanse(token->key + ETOKEN_ID_SIZE, ETOKEN_SECRET_SIZE);
    memset(token, 0, sizeof(*token));
}

const char* etoken_strerror(int code)
{
    switch (code)
    {
        case ETOKEN_OK: return "no error";
        case ETOKEN_MALFORMED: return "malformed token";
        case ETOKEN_BAD_VERSION: return "unsupported token version";
        case ETOKEN_NO_ANCHOR: return "the token carries no certificate anchor";
        case ETOKEN_TWO_ANCHORS: return "the token carries both a pin and a CA";
        case ETOKEN_BAD_PIN: return "the pin is not a 32 byte digest";
        case ETOKEN_BAD_KEY: return "the credential is not 32 bytes long";
        case ETOKEN_BAD_ADDRESS: return "the address does not follow the endpoint grammar";
        default: return "unknown error";
    }
}

// Builds readable lines for a token and returns them as a heap string the caller frees, or null on
// failure. Of the credential only the id is shown, never the secret.
char* etoken_describe(const enrollment_token_t* token)
{
    if (!token)
    {
        return nullptr;
    }
    etoken_text_t text;
    if (etoken_text_init(&text) != 0)
    {
        return nullptr;
    }
    int rc = etoken_text_printf(&text, "ver: %d\n", token->version);
    if (rc == 0)
    {
        const char* address = token->address ? token->address : "";
        // The joined calls stop at the first failure and leave 1 instead of -1, so rc is only ever
        // compared with zero. The address is appended directly because the printf helper limits
        // the length of a line.
        rc = etoken_text_append(&text, "adr: ", 5) || etoken_text_append(&text, address, strlen(address)) ||
             etoken_text_append(&text, "\n", 1);
    }
    if (rc == 0 && token->has_pin)
    {
        // Two hex digits per byte and no terminator, hence the append by size.
        char pin[2 * ETOKEN_PIN_SIZE];
        base::utils::hexInto(std::span(token->pin, ETOKEN_PIN_SIZE), pin);
        rc = etoken_text_append(&text, "pin: ", 5) || etoken_text_append(&text, pin, sizeof pin) ||
             etoken_text_append(&text, "\n", 1);
        OPENSSL_cleanse(pin, sizeof pin);
    }
    if (rc == 0 && token->ca)
    {
        rc = appendCaLines(&text, token->ca);
    }
    if (rc == 0 && token->has_key)
    {
        // Only the first ETOKEN_ID_SIZE bytes of the key are encoded, which leaves the secret
        // behind them out of the text.
        char* id = base64url_encode(token->key, ETOKEN_ID_SIZE);
        rc = id ? etoken_text_printf(&text, "id: %s\ncredential: present\n", id) : -1;
        free(id);
    }
    else if (rc == 0)
    {
        rc = etoken_text_printf(&text, "credential: absent\n");
    }
    if (rc != 0)
    {
        etoken_text_free(&text);
        return nullptr;
    }
    return etoken_text_take(&text);
}

// ETOKEN_SECRET_SIZE has to stay within the 32 bytes that hkdf copies.
int etoken_derive_token_key(const unsigned char secret[ETOKEN_SECRET_SIZE], unsigned char out[32])
{
    return hkdf(secret, ETOKEN_SECRET_SIZE, KELTO_HKDF_LABEL_ENROLL_TOKEN, out);
}

// Runs the same derivation under a label of its own; changing either label would change the keys
// derived from existing secrets.
int etoken_derive_reenroll_key(const unsigned char secret[32], unsigned char out[32])
{
    return hkdf(secret, 32, KELTO_HKDF_LABEL_REENROLL, out);
}
