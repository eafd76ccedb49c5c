// Parses client.keys lines into the agent table, with the daemons' rule for
// repeated ids; unusable lines are counted and logged, not fatal.
#include "keyFile.hpp"

#include <unordered_set>

#include <openssl/crypto.h>

#include <keys_format/keys_line.hpp>

#include <line_format/logText.hpp>
#include "wipe.hpp"

namespace portald::auth
{
// Turns an open client.keys stream into a table from numeric agent id to key and address rule,
// filling the caller's KeyFileLoad. readKeyFile takes each line through splitting, the repeated-id
// test, address parsing and key decoding; a failure is counted and the pass goes on. Opening,
// closing and locking are left to the caller.
const Log::LogFn& clientKeysLogger()
{
    static const Log::LogFn fn("kelto-manager-portald:client-keys");
    return fn;
}

namespace
{
const Log::LogFn& logger()
{
    return clientKeysLogger();
}

constexpr std::size_t kKeyBytes = 32;

// Uppercase digits are refused: 'a' gives 10, 'A' gives -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return -1;
}

// 64 lowercase hex digits into 32 bytes; anything else gives an empty key.
jwt_profile::v1::SecureBytes decodeKey(std::string_view text)
{
    if (text.size() != 2 * kKeyBytes)
    {
        return {};
    }
    std::uint8_t bytes[kKeyBytes];
    for (std::size_t i = 0; i < kKeyBytes; ++i)
    {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
        {
            // The buffer may already hold the first bytes of a key. OPENSSL_cleanse is used
            // because a compiler may drop a plain memset on a buffer that is about to go away.
            OPENSSL_cleanse(bytes, sizeof(bytes));
            return {};
        }
        // The high digit comes first: "3f" gives (3 << 4) | 15 = 63.
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    jwt_profile::v1::SecureBytes key(bytes, sizeof(bytes));
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return key;
}

} // namespace

bool readKeyFile(std::FILE* file, KeyFileLoad& load)
{
    std::unordered_set<std::uint32_t> seen;
    std::string line;
    WipeOnExit wipeLine {line}; // each line holds a key in hex
    int number = 0;
    int c = 0;
    while (c != EOF)
    {
        line.clear();
        // getc_unlocked takes no stream lock, so no other thread may use the file meanwhile.
        while ((c = getc_unlocked(file)) != EOF && c != '\n')
        {
            line.push_back(static_cast<char>(c));
        }
        // The end of file right after a line feed is not a line. A last line without a line feed
        // is not empty, so it is still parsed before the outer loop ends.
        if (c == EOF && line.empty())
        {
            break;
        }
        ++number;
        const auto fields = keys_format::splitKeysLine(line);
        // These lines are not counted as skipped, and a removed line does not claim its id, so a
        // later line can still use it.
        if (fields.kind == keys_format::KeysLineKind::Ignored || fields.kind == keys_format::KeysLineKind::Removed)
        {
            continue;
        }
        if (fields.kind == keys_format::KeysLineKind::Malformed)
        {
            const auto shown = common::boundedLogText(fields.id);
            Log::debug(logger(),
                       "client.keys line %d (agent id '%s') is not 'id name address key' with single blanks and an "
                       "agent id; skipping.",
                       KELTO_LOG_SITE, number, shown.c_str());
            ++load.skipped;
            continue;
        }
        const std::uint32_t id = fields.number;
        // The daemons keep an id's first line ("7" and "007" are one agent); the module must check the same key.
        if (!seen.insert(id).second)
        {
            Log::debug(logger(), "client.keys line %d: agent id %u repeats an earlier line; skipping.",
                       KELTO_LOG_SITE, number, id);
            ++load.skipped;
            continue;
        }
        // The id is already claimed, so an agent with a bad address gets no entry even if a later
        // line repeats it correctly.
        auto rule = AddressRule::parse(fields.address);
        if (!rule)
        {
            const auto shown = common::boundedLogText(fields.address);
            Log::warning(logger(),
                         "client.keys line %d: the address '%s' registered for agent %u is not a valid address or "
                         "range; that agent's requests will be rejected until it is fixed.",
                         KELTO_LOG_SITE, number, shown.c_str(), id);
            ++load.skipped;
            continue;
        }
        auto key = decodeKey(fields.key);
        if (key.empty())
        {
            Log::warning(logger(),
                         "client.keys line %d: the key for agent %u does not decode to a valid 32-byte key (64 "
                         "lowercase hex chars); that agent's requests will be rejected. Re-enroll it.",
                         KELTO_LOG_SITE, number, id);
            // The agent still enters the table, with an empty key, so a lookup finds it and the
            // request ends as MissingKey, not UnknownAgent. The table can thus hold more entries
            // than loaded says.
            ++load.skipped;
        }
        else
        {
            ++load.loaded;
        }
        load.table.emplace(id, AgentKeyEntry {std::move(key), *rule});
    }
    // A read error also shows up as EOF, so the table may be partial; on false the caller must
    // discard it.
    return std::ferror(file) == 0;
}

} // namespace portald::auth
