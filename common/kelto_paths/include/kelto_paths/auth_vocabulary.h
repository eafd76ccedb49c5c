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
    const char* name;
    // The members its arguments read; none when it takes no arguments.
    std::span<const char* const> arguments;
};

namespace detail
{
// "force" holds "enabled", "key_mismatch", "disconnected_time" ({"enabled","value"}) and
// "after_registration_time"; "reenroll" holds "kid" and "bearer".
inline constexpr const char* kAdd[] = {"name",     "ip",  "groups",   "key_hash", "key",   "id",
                                       "token_id", "source", "legacy", "reenroll", "force"};
inline constexpr const char* kRemove[] = {"id", "purge"};
inline constexpr const char* kGet[] = {"id"};
inline constexpr const char* kTokenCreate[] = {"address", "prefix", "description", "embed_ca",
                                               "no_credential", "port", "ttl", "max_uses"};
inline constexpr const char* kTokenRevoke[] = {"id"};
inline constexpr const char* kTokenPurge[] = {"scope"};
} // namespace detail

inline constexpr Function kAdd {"add", detail::kAdd};
inline constexpr Function kRemove {"remove", detail::kRemove};
inline constexpr Function kGet {"get", detail::kGet};
inline constexpr Function kTokenCreate {"token_create", detail::kTokenCreate};
inline constexpr Function kTokenList {"token_list", {}};
inline constexpr Function kTokenRevoke {"token_revoke", detail::kTokenRevoke};
inline constexpr Function kTokenPurge {"token_purge", detail::kTokenPurge};

inline constexpr std::array kFunctions = {&kAdd, &kRemove, &kGet, &kTokenCreate, &kTokenList, &kTokenRevoke,
                                          &kTokenPurge};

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
