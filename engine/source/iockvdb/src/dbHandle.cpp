// Lookups and writes on the instance a handle holds at the call, values parsed as JSON,
// and the deleting mark of a removed name.
#include <iockvdb/dbHandle.hpp>

#include <stdexcept>

#include <fmt/format.h>
#include <rocksdb/db.h>

namespace ioc::kvdb
{
namespace
{
// A parse failure is rethrown with the key in its text, because the parser's own message cannot
// tell which of the looked-up values was bad.
json::Json parseValue(std::string_view key, const std::string& value)
{
    try
    {
        return json::Json(value.c_str());
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("JSON parse error for key '{}': {}", key, e.what()));
    }
}
} // namespace

DbHandle::DbHandle(std::string name)
    : m_name(std::move(name))
{
}

// Takes one reference to the current instance, which the caller holds for the whole lookup. A swap
// or removal meanwhile replaces only the handle's pointer, so the database being read stays open
// until that reference goes.
std::shared_ptr<DbInstance> DbHandle::loadForRead() const
{
    auto instance = m_instance.load();
    if (!instance)
    {
        // The mark is read only after the instance was found null: a removal sets the mark before
        // it takes the instance away, so a reader that meets the gap reports the deletion.
        if (isDeleting())
        {
            throw std::runtime_error(fmt::format("KVDB '{}': database is being deleted", m_name));
        }
        throw std::runtime_error(fmt::format("KVDB '{}': no instance available", m_name));
    }
    return instance;
}

std::optional<json::Json> DbHandle::get(std::string_view key) const
{
    const auto instance = loadForRead();
    std::string value;
    const auto status = instance->db()->Get(rocksdb::ReadOptions(),
                                            instance->db()->DefaultColumnFamily(),
                                            rocksdb::Slice(key.data(), key.size()),
                                            &value);
    if (status.IsNotFound())
    {
        return std::nullopt;
    }
    if (!status.ok())
    {
        throw std::runtime_error(fmt::format("RocksDB error: {}", status.ToString()));
    }
    return parseValue(key, value);
}

// The whole batch reads from one instance, so a hot swap halfway cannot mix old and new data. A
// missing key yields an empty slot, while a read or parse error on one key throws and discards the
// results gathered so far.
std::vector<std::optional<json::Json>> DbHandle::multiGet(const std::vector<std::string_view>& keys) const
{
    const auto instance = loadForRead();
    std::vector<rocksdb::Slice> slices;
    slices.reserve(keys.size());
    for (const auto& key : keys)
    {
        slices.emplace_back(key.data(), key.size());
    }
    std::vector<std::string> values(keys.size());
    const auto statuses = instance->db()->MultiGet(rocksdb::ReadOptions(), slices, &values);

    std::vector<std::optional<json::Json>> results;
    results.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        if (statuses[i].IsNotFound())
        {
            results.emplace_back(std::nullopt);
        }
        else if (statuses[i].ok())
        {
            results.emplace_back(parseValue(keys[i], values[i]));
        }
        else
        {
            throw std::runtime_error(fmt::format("RocksDB error for key '{}': {}", keys[i], statuses[i].ToString()));
        }
    }
    return results;
}

bool DbHandle::hasInstance() const
{
    return m_instance.load() != nullptr;
}

// The value is stored as given, without a JSON check, so malformed text shows up only as a parse
// error in a later lookup.
void DbHandle::put(std::string_view key, std::string_view value)
{
    const auto instance = m_instance.load();
    if (!instance)
    {
        throw std::runtime_error(fmt::format("KVDB '{}': no instance available", m_name));
    }
    const auto status = instance->db()->Put(rocksdb::WriteOptions(),
                                            instance->db()->DefaultColumnFamily(),
                                            rocksdb::Slice(key.data(), key.size()),
                                            rocksdb::Slice(value.data(), value.size()));
    if (!status.ok())
    {
        throw std::runtime_error(fmt::format("RocksDB Put error: {}", status.ToString()));
    }
}

// Only the call that turns 0 into 1 gets true; a second call finds 1 and gets false, which lets
// the manager refuse a repeated removal.
bool DbHandle::markDeleting() noexcept
{
    int32_t expected = 0;
    return m_deleting.compare_exchange_strong(expected, 1);
}
} // namespace ioc::kvdb
