// The read-only lookups in the IOC database behind one name, which each database handle offers.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>

namespace ioc::kvdb
{
// Lookups in the database currently behind one name.
class IReadOnlyKVDBHandler
{
public:
    virtual ~IReadOnlyKVDBHandler() = default;

    virtual const std::string& name() const = 0;
    // Empty when the key is absent; throws std::runtime_error on a read or parse error.
    virtual std::optional<json::Json> get(std::string_view key) const = 0;
    // One result per key, in the keys' order.
    virtual std::vector<std::optional<json::Json>> multiGet(const std::vector<std::string_view>& keys) const = 0;
    virtual bool hasInstance() const = 0;
};
} // namespace ioc::kvdb
