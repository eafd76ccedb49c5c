// The interface of one database's IP lookups, used by the engine's geo helpers: typed values
// at a path, or the IP's whole record.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include <base/json.hpp>
#include <base/jsonDotPath.hpp>
#include <geo/errorCode.hpp>

namespace geo
{
// Lookups of one IP in one database, always in the instance current at the
// call. Keeps a one-entry cache, so one locator serves one thread at a time.
class ILocator
{
public:
    virtual ~ILocator() = default;

    virtual std::variant<std::string, ErrorCode> getString(const std::string& ip, const DotPath& path) = 0;
    virtual std::variant<uint32_t, ErrorCode> getUint32(const std::string& ip, const DotPath& path) = 0;
    virtual std::variant<double, ErrorCode> getDouble(const std::string& ip, const DotPath& path) = 0;
    // A map or array is DATA_NOT_SIMPLE_TYPE; a path naming no value a null document.
    virtual std::variant<json::Json, ErrorCode> getAsJson(const std::string& ip, const DotPath& path) = 0;
    // The IP's whole record.
    virtual std::variant<json::Json, ErrorCode> getAll(const std::string& ip) = 0;
};
} // namespace geo
