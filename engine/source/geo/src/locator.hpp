// The locator over one database handle, which the geo manager hands to the engine's helpers.
#pragma once
#include <memory>
#include <optional>

#include <maxminddb.h>

#include <geo/ilocator.hpp>

#include "dbInstance.hpp"

namespace geo
{
class Locator final : public ILocator
{
public:
    // Throws std::runtime_error "Cannot build locator with null db handle".
    explicit Locator(const std::shared_ptr<DbHandle>& handle);

    std::variant<std::string, ErrorCode> getString(const std::string& ip, const DotPath& path) override;
    std::variant<uint32_t, ErrorCode> getUint32(const std::string& ip, const DotPath& path) override;
    std::variant<double, ErrorCode> getDouble(const std::string& ip, const DotPath& path) override;
    std::variant<json::Json, ErrorCode> getAsJson(const std::string& ip, const DotPath& path) override;
    std::variant<json::Json, ErrorCode> getAll(const std::string& ip) override;

private:
    // The record of the address in the current database, kept for the calling
    // thread: the several values an event takes of one address cost one lookup.
    std::variant<const MMDB_lookup_result_s*, ErrorCode> lookupIp(const std::string& ip);
    // The value at the path of the looked-up record.
    std::variant<MMDB_entry_data_s, ErrorCode> valueAt(const std::string& ip, const DotPath& path);
    // The value at the path when it is of the wanted kind, else mismatch.
    template<typename T, typename Extract>
    std::variant<T, ErrorCode>
    typedValue(const std::string& ip, const DotPath& path, uint32_t wanted, ErrorCode mismatch, Extract extract);

    std::weak_ptr<DbHandle> m_handle;
};
} // namespace geo
