// The read handle on one loaded key-value database of a content namespace, for the engine's
// key-value helpers.
#pragma once
#include <string>

#include <base/json.hpp>

namespace kvdbstore
{
// Read handle on one loaded key-value database; keeps it in memory while it lives.
class IKVDBHandler
{
public:
    virtual ~IKVDBHandler() = default;

    // The value under the exact key; valid while the handle lives. Throws
    // std::out_of_range when there is none.
    virtual const json::Json& get(const std::string& key) const = 0;
    virtual bool contains(const std::string& key) const = 0;
};
} // namespace kvdbstore
