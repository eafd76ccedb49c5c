// The content service's failure texts: cut ids and "Failed to ..." wrapping.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <base/utils/stringUtils.hpp>
#include <cmstore/namespaceId.hpp>

namespace cm::crud
{
// Namespace ids and UUIDs as failure texts quote them.
inline std::string cutText(std::string_view text)
{
    return base::utils::string::truncateWithSize(text, 128);
}

inline std::string cutText(const cm::store::NamespaceId& id)
{
    return cutText(id.toStr());
}

// Runs the operation; any std::exception leaves as "<what>: <its text>".
template<typename Operation>
auto wrapFailure(const std::string& what, Operation&& operation)
{
    try
    {
        return operation();
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(what + ": " + e.what());
    }
}
} // namespace cm::crud
