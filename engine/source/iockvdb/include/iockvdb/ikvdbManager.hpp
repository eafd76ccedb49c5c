// The interface of the IOC database manager: named databases filled aside and swapped in
// whole while lookups go on, for the IOC sync and the engine's IOC helpers.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include <base/json.hpp>

namespace ioc::kvdb
{
// Named IOC databases that can be filled aside and swapped in whole while
// lookups go on. Every failure is a std::runtime_error.
class IKVDBManager
{
public:
    virtual ~IKVDBManager() = default;

    // Registers the name with a fresh, empty database.
    virtual void add(std::string_view name) = 0;
    // Registered and holding a database.
    virtual bool exists(std::string_view name) const noexcept = 0;
    // Registered with a database that add made empty and that has taken
    // neither a put nor a hot swap since.
    virtual bool isCreatedEmpty(std::string_view name) const noexcept = 0;
    virtual void put(std::string_view name, std::string_view key, std::string_view value) = 0;
    // The target takes over the source's database; the source is unregistered
    // and the target's previous database is deleted once nobody reads it.
    virtual void hotSwap(std::string_view source, std::string_view target) = 0;
    virtual std::optional<json::Json> get(std::string_view name, std::string_view key) const = 0;
    virtual std::vector<std::optional<json::Json>> multiGet(std::string_view name,
                                                            const std::vector<std::string_view>& keys) const = 0;
    // Unregisters the name; its database is deleted once nobody reads it.
    virtual void remove(std::string_view name) = 0;
};
} // namespace ioc::kvdb
