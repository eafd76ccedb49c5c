// One entry of the IOC database manager's state document: name, instance path and time.
#pragma once
#include <cstdint>
#include <string>

#include <base/json.hpp>

namespace ioc::kvdb
{
// One entry of the manager's state document.
struct DBState
{
    std::string name;
    std::string instancePath; // relative to the manager's root directory
    int64_t created {0};      // seconds since the epoch of the save that wrote it

    // Throws std::runtime_error naming the missing or malformed field.
    static DBState fromJson(const json::Json& json);
    json::Json toJson() const;
};
} // namespace ioc::kvdb
