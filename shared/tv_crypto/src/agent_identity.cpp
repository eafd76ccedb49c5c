// The checks of agent ids, names, keys and re-enrollment secrets, and the random keys and
// secrets given to new agents; enrollment and portald call them.
#include <tv_crypto/agent_identity.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <text/hex.hpp>
#include <keys_format/agent_name.hpp>
#include <shared/debug_op.h>

namespace
{
// Checks and produces the texts that identify an agent: ids, names, keys and re-enrollment
// secrets. Keys and secrets share one form, 32 random bytes written as 64 hex characters, made by
// randomHex and recognised by TV_IsHexKey64. TV_AddNewAgent ties the parts together: it picks an
// id from the table's highest_id, generates a key if none is given and passes the result to
// TV_AddKey. It changes the table without taking a lock here.
constexpr size_t kSecretBytes = 32;
constexpr size_t kSecretHex = 2 * kSecretBytes;

// True for the empty text as well, so callers that need a digit test for emptiness themselves.
bool allDigits(const char* text)
{
    for (const char* c = text; *c != '\0'; ++c)
    {
        // The cast matters for bytes above 127: isdigit is undefined for negative values other
        // than EOF.
        if (!isdigit(static_cast<unsigned char>(*c)))
        {
            return false;
        }
    }
    return true;
}

int randomHex(char* buffer, size_t size)
{
    // 64 characters and the NUL need 65 bytes; a smaller buffer is left untouched.
    if (buffer == nullptr || size <= kSecretHex)
    {
        return -1;
    }
    unsigned char bytes[kSecretBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
    {
        OPENSSL_cleanse(bytes, sizeof bytes);
        buffer[0] = '\0';
        return -1;
    }
    base::utils::hexInto(bytes, buffer);
    buffer[kSecretHex] = '\0';
    OPENSSL_cleanse(bytes, sizeof bytes);
    return 0;
}
} // namespace

int TV_IsHexKey64(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    size_t length = 0;
    for (; text[length] != '\0'; ++length)
    {
        const char c = text[length];
        // The length test ends the scan at the 65th character, however long the text is.
        if (length >= kSecretHex || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        {
            return 0;
        }
    }
    return length == kSecretHex ? 1 : 0;
}

int TV_IsValidReenrollSecret(const char* text)
{
    return TV_IsHexKey64(text);
}

int TV_NewReenrollSecret(char* buffer, size_t size)
{
    // Repeats randomHex's argument check so that the message below is logged only when the
    // generator failed.
    if (buffer == nullptr || size <= kSecretHex)
    {
        return -1;
    }
    if (randomHex(buffer, size) != 0)
    {
        merror("Unable to generate a re-enrollment secret: the CSPRNG (RAND_bytes) failed.");
        return -1;
    }
    return 0;
}

int TV_GenerateAgentKey(char* buffer, size_t size)
{
    return randomHex(buffer, size);
}

int TV_AddNewAgent(agent_keystore_t* keys, const char* id, const char* name, const char* address, const char* key,
                   unsigned int maximum_agents)
{
    // A maximum of 0 means no limit.
    if (maximum_agents != 0 && keys->count >= maximum_agents)
    {
        return -2;
    }
    char new_id[16];
    if (id != nullptr)
    {
        if (*id != '\0' && allDigits(id))
        {
            errno = 0;
            const long value = strtol(id, nullptr, 10);
            // A numeric id above the highest one moves the counter up, so later automatic ids
            // start after it. Other ids leave the counter alone and still go on to TV_AddKey.
            if (errno == 0 && value > keys->highest_id && value <= AGENT_ID_MAX)
            {
                keys->highest_id = static_cast<int>(value);
            }
        }
    }
    else
    {
        if (keys->highest_id >= AGENT_ID_MAX)
        {
            return -2;
        }
        // The counter goes up before the id is used: 41 gives "042", 1234 gives "1235". The number
        // stays taken even if a later step fails.
        snprintf(new_id, sizeof new_id, "%03d", ++keys->highest_id);
        id = new_id;
    }
    char new_key[kSecretHex + 1];
    if (key == nullptr)
    {
        if (TV_GenerateAgentKey(new_key, sizeof new_key) != 0)
        {
            merror("Unable to generate a key for agent '%s': the CSPRNG (RAND_bytes) failed.", name);
            return -1;
        }
        key = new_key;
    }
    const int result = TV_AddKey(keys, id, name, address != nullptr ? address : "any", key, time(nullptr));
    // Only after TV_AddKey, since key may point into new_key.
    OPENSSL_cleanse(new_key, sizeof new_key);
    return result;
}

int TV_IsNumericId(const char* text)
{
    // Eight digits are the width of AGENT_ID_MAX. Zero passes here, as in "000", but not in
    // TV_IsValidAgentId.
    return text != nullptr && strlen(text) <= 8 && allDigits(text) ? 1 : 0;
}

int TV_IsValidAgentId(const char* text)
{
    // Digits are checked first because strtol alone would also take leading blanks, a sign or
    // trailing text.
    if (text == nullptr || *text == '\0' || !allDigits(text))
    {
        return 0;
    }
    errno = 0;
    const long value = strtol(text, nullptr, 10);
    // errno catches numbers too big for a long. Leading zeros do not count, so "0000000001" is
    // valid as 1.
    return errno == 0 && value >= 1 && value <= AGENT_ID_MAX ? 1 : 0;
}

int TV_NormalizeAgentId(const char* text, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0 || TV_IsValidAgentId(text) == 0)
    {
        return -1;
    }
    // "7" becomes "007" and "00012" becomes "012". A result of three characters needs a size of at
    // least 4; with less, the buffer holds a cut text and the call returns -1.
    const int written = snprintf(buffer, size, "%03ld", strtol(text, nullptr, 10));
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}

int TV_IsValidAgentName(const char* name)
{
    return name != nullptr && keys_format::isValidAgentName(name) ? 1 : 0;
}

size_t TV_CleanAgentName(char* name)
{
    size_t kept = 0;
    for (const char* c = name; *c != '\0'; ++c)
    {
        const char ch = *c;
        // Only ASCII letters: the locale's classification must not let other bytes through.
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
            ch == '.' || ch == '-')
        {
            // Works in place: kept never passes the character being read. "web 01/a" becomes
            // "web01a", and a name without any allowed character becomes empty.
            name[kept++] = ch;
        }
    }
    name[kept] = '\0';
    return kept;
}
