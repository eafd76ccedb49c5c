// The legacy request line: "TOVEK PASS: <password> " when a password is set,
// then "TOVEK A:'<name>'" and the optional fields V, G, IP and K in any order.
#include <tv_enroll/admission/auth_request.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include <daemon_clients/agent_requests.h>
#include <shared/debug_op.h>
#include <shared/ip_op.h>
#include <shared/string_op.h>
#include <shared/version_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/admission/admission_state.h>
#include <tv_enroll/basics/limits.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Reads the legacy request line from left to right with one pointer: password, agent name, then
// optional fields in a loop. Each field parser returns how many characters its value took, or a
// negative code that ends the request with the reason in response. New texts gather in Parsed and
// reach the caller only when the line is accepted; a refusal frees them. The ip buffer starts as
// the peer's address, used in the log lines, and ends as the address to register.
constexpr const char* kPassPrefix = "TOVEK PASS: ";
constexpr const char* kAgentPrefix = "TOVEK A:'";

void respond(char* response, const char* format, const char* value = "")
{
    snprintf(response, ENROLLD_RESPONSE_SIZE, format, value);
}

// Length of a quoted value of at most `limit` characters stopping at a quote (and
// at a blank when asked); -1 when the character after it is not the quote.
long quotedLength(const char* value, size_t limit, bool stopAtBlank)
{
    // At the limit the next character must be the quote: with limit 40, 40 characters and a quote
    // give 40, while 41 characters give -1. Reaching the end of the text also gives -1.
    size_t n = 0;
    while (n < limit && value[n] && value[n] != '\'' && !(stopAtBlank && value[n] == ' '))
    {
        ++n;
    }
    return value[n] == '\'' ? static_cast<long>(n) : -1;
}

bool digits(const char*& p)
{
    const char* start = p;
    while (isdigit(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    return p > start;
}

// [vV] N(.N){0,3} ([+-][A-Za-z0-9.-]+)? in at most 64 characters.
bool validVersion(const std::string& version)
{
    if (version.empty() || version.size() > 64)
    {
        return false;
    }
    const char* p = version.c_str();
    if (*p == 'v' || *p == 'V')
    {
        ++p;
    }
    if (!digits(p))
    {
        return false;
    }
    for (int numbers = 1; *p == '.'; ++numbers)
    {
        ++p;
        if (numbers == 4 || !digits(p))
        {
            return false;
        }
    }
    if (*p == '+' || *p == '-')
    {
        ++p;
        if (!*p)
        {
            return false;
        }
        for (; *p; ++p)
        {
            if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.')
            {
                return false;
            }
        }
    }
    return *p == '\0';
}

// The text starts with the password and a blank. Every guess costs the same whatever it
// shares with the password and however long it is: the work runs over the password's
// length and stops at nothing in the guess.
bool passwordMatches(const char* text, const char* password, size_t length)
{
    // The blank belongs to the comparison: with password "abc", the guess "abcd " differs at the
    // fourth character.
    std::string expected(password, length);
    expected += ' ';
    std::string guess(length + 1, '\0');
    unsigned char ended = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        // Nothing past the guess's end is read; the bytes from there on stay NUL and differ.
        const unsigned char byte = ended ? 0 : static_cast<unsigned char>(text[i]);
        ended |= static_cast<unsigned char>(byte == 0);
        guess[i] = static_cast<char>(byte);
    }
    const bool same = CRYPTO_memcmp(guess.data(), expected.data(), length + 1) == 0;
    // Both copies hold secret text and are wiped before their memory is given back.
    OPENSSL_cleanse(guess.data(), guess.size());
    OPENSSL_cleanse(expected.data(), expected.size());
    return same;
}

// Holds the new texts while the line may still be refused. It has no destructor: a refusal after
// the name is copied must call release, and on success the pointers pass to the caller.
struct Parsed
{
    char* name = nullptr;
    char* groups = nullptr;
    char* keyHash = nullptr;

    void release()
    {
        free(name);
        free(groups);
        free(keyHash);
        name = groups = keyHash = nullptr;
    }
};

// One optional field at p (after its letters and the opening quote); the
// characters consumed, or -1 (refused) / -10 (out of memory).
long parseVersion(const char* value, char* response, const char* ip)
{
    // 2048 is well above the 64 characters validVersion takes, so a version of 100 characters is
    // reported as invalid and not as unterminated.
    long n = quotedLength(value, 2048, false);
    if (n < 0)
    {
        w_auth_client_rejection_logf(false, "Unterminated version field");
        respond(response, "ERROR: Unterminated version field");
        return -1;
    }
    const std::string version(value, static_cast<size_t>(n));
    if (!validVersion(version))
    {
        w_auth_client_rejection_logf(false, "Invalid version for new agent from: %s", ip);
        respond(response, "ERROR: Invalid version");
        return -1;
    }
    if (!enroll_admission_state().config->allow_higher_versions && compare_versions(version.c_str(), ENROLLD_MANAGER_VERSION, false) > 0)
    {
        w_auth_client_rejection_logf(false, "Incompatible version for new agent from: %s", ip);
        respond(response, "ERROR: Agent version must be lower or equal to manager version");
        return -1;
    }
    return n;
}

long parseGroups(const char* value, char* response, Parsed& parsed)
{
    long n = quotedLength(value, 65536, false);
    if (n < 0)
    {
        w_auth_client_rejection_logf(false, "Unterminated group field");
        respond(response, "ERROR: Unterminated group field");
        return -1;
    }
    const std::string groups(value, static_cast<size_t>(n));
    if (w_validate_group_name(groups.c_str(), response) != 0)
    {
        // The log line carries the reason without its "ERROR: " prefix, which belongs to the
        // client's response.
        const char* reason = strncmp(response, "ERROR: ", 7) == 0 ? response + 7 : response;
        w_auth_client_rejection_logf(false, "%s", reason);
        return -1;
    }
    // The copy without duplicates is owned by Parsed from here on; a null one ends the request
    // with -10.
    parsed.groups = w_csv_dedup(groups.c_str());
    if (!parsed.groups)
    {
        respond(response, "ERROR: Insuficient memory");
        return -10;
    }
    mdebug1("Group(s) is: %s", parsed.groups);
    return n;
}

long parseAddress(const char* value, char* response, char* ip)
{
    long n = quotedLength(value, IPSIZE, true);
    if (n < 0)
    {
        w_auth_client_rejection_logf(false, "Unterminated IP field");
        respond(response, "ERROR: Unterminated IP field");
        return -1;
    }
    const std::string address(value, static_cast<size_t>(n));
    // "src" leaves the peer's address in ip. The field still counts as given, so "any" does not
    // replace it later.
    if (address == "src")
    {
        return n;
    }
    // Formatted aside first, so a refused address leaves ip as it was. The caller's ip must have
    // room for IPSIZE + 1 bytes.
    char registered[IPSIZE];
    if (w_auth_registered_ip(address.c_str(), registered, sizeof(registered)) != 0)
    {
        w_auth_client_rejection_logf(false, "Invalid IP: '%s'", address.c_str());
        respond(response, "ERROR: Invalid IP: %s", address.c_str());
        return -1;
    }
    snprintf(ip, IPSIZE + 1, "%s", registered);
    return n;
}

long parseKeyHash(const char* value, char* response, Parsed& parsed)
{
    long n = quotedLength(value, 40, false);
    if (n < 0)
    {
        w_auth_client_rejection_logf(false, "Unterminated key field");
        respond(response, "ERROR: Unterminated key field");
        return -1;
    }
    parsed.keyHash = ENROLLD_CHECKED(strndup(value, static_cast<size_t>(n)));
    return n;
}
} // namespace

int w_auth_registered_ip(const char* text, char* output, size_t size)
{
    if (!text || !*text || *text == '!' || !output || size == 0)
    {
        return -1;
    }
    // Zeroed so that both frees below get null when the parser fills nothing in.
    tv_ip_t ip {};
    int rc = -1;
    if (TV_IsValidIP(text, &ip) && TV_FormatIPWithPrefix(&ip, output, size) == 0 && *output)
    {
        rc = 0;
    }
    free(ip.ip);
    free(ip.network);
    return rc;
}

// The result points into scratch or peer and is not allocated, so it lasts only as long as that
// buffer.
const char* w_auth_requester_address(const char* peer, char* scratch, size_t size)
{
    if (!enroll_admission_state().config->use_source_ip)
    {
        return nullptr;
    }
    return w_auth_registered_ip(peer, scratch, size) == 0 ? scratch : peer;
}

// A null password means none is asked for; a line that still starts with the password prefix is
// then refused, as the agent prefix must come first.
int w_auth_parse_data(const char* request, char* response, const char* password, char* ip, char** name,
                      char** groups, char** key_hash)
{
    *name = *groups = *key_hash = nullptr;
    const char* p = request;
    if (password)
    {
        const size_t length = strlen(password);
        const size_t prefix = strlen(kPassPrefix);
        if (strncmp(p, kPassPrefix, prefix) != 0 || !passwordMatches(p + prefix, password, length))
        {
            w_auth_client_rejection_logf(true, "Invalid password provided by %s. Closing connection.", ip);
            respond(response, "ERROR: Invalid password");
            return -1;
        }
        // For password "abc" this skips 12 + 3 + 1 = 16 characters, the last being the blank.
        p += prefix + length + 1;
    }
    // The name ends at the first quote, so it cannot contain one.
    const char* close = strncmp(p, kAgentPrefix, strlen(kAgentPrefix)) == 0 ? strchr(p + strlen(kAgentPrefix), '\'')
                                                                              : nullptr;
    if (!close)
    {
        w_auth_client_rejection_logf(false, "Invalid request for new agent from: %s", ip);
        respond(response, "ERROR: Invalid request for new agent");
        return -1;
    }
    Parsed parsed;
    p += strlen(kAgentPrefix);
    parsed.name = ENROLLD_CHECKED(strndup(p, static_cast<size_t>(close - p)));
    mdebug1("Received request for a new agent (%s) from: %s", parsed.name, ip);
    if (!TV_IsValidAgentName(parsed.name))
    {
        w_auth_client_rejection_logf(false, "Invalid agent name: %.128s from %s", parsed.name, ip);
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Invalid agent name: %.128s", parsed.name);
        parsed.release();
        return -1;
    }

    // Each field counts once: a second one of the same kind is not recognised and ends the loop,
    // and what follows is not read.
    bool seen[4] = {};
    bool addressGiven = false;
    p = close + 1;
    for (;;)
    {
        static const char* const kFields[] = {" V:'", " G:'", " IP:'", " K:'"};
        int field = -1;
        for (int i = 0; i < 4; ++i)
        {
            if (!seen[i] && strncmp(p, kFields[i], strlen(kFields[i])) == 0)
            {
                field = i;
            }
        }
        if (field < 0)
        {
            break;
        }
        seen[field] = true;
        const char* value = p + strlen(kFields[field]);
        long n = field == 0   ? parseVersion(value, response, ip)
                 : field == 1 ? parseGroups(value, response, parsed)
                 : field == 2 ? parseAddress(value, response, ip)
                              : parseKeyHash(value, response, parsed);
        if (n < 0)
        {
            parsed.release();
            return static_cast<int>(n);
        }
        addressGiven = addressGiven || field == 2;
        // n leaves out the closing quote. In " V:'4.3' G:'web'" the value takes 3 characters, and
        // one more puts p on the blank before G.
        p = value + n + 1;
    }
    // Without an IP field the peer's address stays in ip only when the source address is used.
    if (!addressGiven && !enroll_admission_state().config->use_source_ip)
    {
        snprintf(ip, IPSIZE + 1, "any");
    }
    *name = parsed.name;
    *groups = parsed.groups;
    *key_hash = parsed.keyHash;
    return 0;
}
