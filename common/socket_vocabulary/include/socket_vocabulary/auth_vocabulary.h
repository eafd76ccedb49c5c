// auth.sock's vocabulary: its functions and the members of their arguments.
#pragma once
// The functions of KELTO_AUTH_SOCK's JSON requests, {"function":<name>,"arguments":{...}},
// each with the members its arguments read. The enrollment daemon's table and every
// client's requests read them here.
#include <array>
#include <span>
#include <string_view>

namespace auth_vocabulary
{
inline constexpr const char* kFunctionMember = "function";
inline constexpr const char* kArgumentsMember = "arguments";

struct Function
{
    const char* name; // the request's "function" value
    // The members its arguments read; none when it takes no arguments.
    std::span<const char* const> arguments;
};

// The members of the arguments, spelled once: the declarations below list them and the
// daemon's handlers read them by these names.
namespace members
{
inline constexpr const char* kName = "name";
inline constexpr const char* kIp = "ip";
inline constexpr const char* kGroups = "groups";
inline constexpr const char* kKeyHash = "key_hash";
inline constexpr const char* kKey = "key";
inline constexpr const char* kId = "id";
inline constexpr const char* kTokenId = "token_id";
inline constexpr const char* kSource = "source";
inline constexpr const char* kLegacy = "legacy";
inline constexpr const char* kReenroll = "reenroll";
inline constexpr const char* kForce = "force";
inline constexpr const char* kPurge = "purge";
inline constexpr const char* kAddress = "address";
inline constexpr const char* kPrefix = "prefix";
inline constexpr const char* kDescription = "description";
inline constexpr const char* kEmbedCa = "embed_ca";
inline constexpr const char* kNoCredential = "no_credential";
inline constexpr const char* kPort = "port";
inline constexpr const char* kTtl = "ttl";
inline constexpr const char* kMaxUses = "max_uses";
inline constexpr const char* kScope = "scope";
// Within "force".
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kKeyMismatch = "key_mismatch";
inline constexpr const char* kDisconnectedTime = "disconnected_time";
inline constexpr const char* kValue = "value";
inline constexpr const char* kAfterRegistrationTime = "after_registration_time";
// Within "reenroll".
inline constexpr const char* kKid = "kid";
inline constexpr const char* kBearer = "bearer";
} // namespace members

namespace detail
{
using namespace members;
// "force" holds "enabled", "key_mismatch", "disconnected_time" ({"enabled","value"}) and
// "after_registration_time"; "reenroll" holds "kid" and "bearer".
inline constexpr const char* kAdd[] = {kName,    kIp,     kGroups, kKeyHash,  kKey,  kId,
                                       kTokenId, kSource, kLegacy, kReenroll, kForce};
inline constexpr const char* kRemove[] = {kId, kPurge};
inline constexpr const char* kGet[] = {kId};
inline constexpr const char* kTokenCreate[] = {kAddress,      kPrefix, kDescription, kEmbedCa,
                                               kNoCredential, kPort,   kTtl,         kMaxUses};
inline constexpr const char* kTokenRevoke[] = {kId};
inline constexpr const char* kTokenPurge[] = {kScope};
inline constexpr const char* kReenrollKey[] = {kId};
} // namespace detail

inline constexpr Function kAdd {"add", detail::kAdd};
inline constexpr Function kRemove {"remove", detail::kRemove};
inline constexpr Function kGet {"get", detail::kGet};
inline constexpr Function kTokenCreate {"token_create", detail::kTokenCreate};
inline constexpr Function kTokenList {"token_list", {}};
inline constexpr Function kTokenRevoke {"token_revoke", detail::kTokenRevoke};
inline constexpr Function kTokenPurge {"token_purge", detail::kTokenPurge};
// The key an agent's re-enrollment bearers are signed with, derived from its secret, so
// that the portal refuses forged ones before they queue here.
inline constexpr Function kReenrollKey {"reenroll_key", detail::kReenrollKey};

inline constexpr std::array kFunctions = {&kAdd, &kRemove, &kGet, &kTokenCreate, &kTokenList, &kTokenRevoke,
                                          &kTokenPurge, &kReenrollKey};

// The declared function named name, or null.
constexpr const Function* find(std::string_view name)
{
    for (const Function* function : kFunctions)
    {
        if (name == function->name)
        {
            return function;
        }
    }
    return nullptr;
}
} // namespace auth_vocabulary
