// IP lookups on the database instance current at each call: typed values at a dot path,
// values as JSON and whole records, with a one-entry cache per thread.
#include "locator.hpp"

#include <stdexcept>
#include <vector>

#include "entryDump.hpp"

namespace geo
{
Locator::Locator(const std::shared_ptr<DbHandle>& handle)
    : m_handle(handle)
{
    if (!handle)
    {
        throw std::runtime_error("Cannot build locator with null db handle");
    }
}

namespace
{
// The calling thread's last lookup. Workers share their locators; the
// instance it holds keeps the record's memory valid, and a database swapped in
// since is another instance.
struct LastLookup
{
    std::shared_ptr<DbInstance> instance;
    std::string ip;
    MMDB_lookup_result_s result {};
};

thread_local LastLookup t_last;
} // namespace

std::variant<const MMDB_lookup_result_s*, ErrorCode> Locator::lookupIp(const std::string& ip)
{
    const auto handle = m_handle.lock();
    if (!handle)
    {
        return ErrorCode::DB_HANDLE_EXPIRED;
    }
    auto instance = handle->instance.load();
    if (!instance)
    {
        return ErrorCode::DB_NOT_AVAILABLE;
    }
    // Kept only after a lookup the library could make; before the first, no instance matches.
    if (instance == t_last.instance && ip == t_last.ip)
    {
        return &t_last.result;
    }
    // The library reads a C string: text after a NUL byte would be ignored.
    if (ip.find('\0') != std::string::npos)
    {
        return ErrorCode::IP_TRANSLATION_ERROR;
    }
    int gaiError = 0;
    int mmdbError = MMDB_SUCCESS;
    const auto result = MMDB_lookup_string(&instance->mmdb(), ip.c_str(), &gaiError, &mmdbError);
    if (gaiError != 0)
    {
        return ErrorCode::IP_TRANSLATION_ERROR;
    }
    if (mmdbError != MMDB_SUCCESS)
    {
        return ErrorCode::LIBMAXMINDDB_ERROR;
    }
    t_last.instance = std::move(instance);
    t_last.ip = ip;
    t_last.result = result;
    return &t_last.result;
}

std::variant<MMDB_entry_data_s, ErrorCode> Locator::valueAt(const std::string& ip, const DotPath& path)
{
    const auto found = lookupIp(ip);
    if (const auto* failure = std::get_if<ErrorCode>(&found))
    {
        return *failure;
    }
    auto* record = std::get<const MMDB_lookup_result_s*>(found);
    if (!record->found_entry)
    {
        return ErrorCode::NO_DATA_FOUND;
    }
    // The library takes the entry by a non-const pointer but does not write it.
    auto entry = record->entry;
    std::vector<const char*> parts;
    parts.reserve(path.parts().size() + 1);
    for (const auto& part : path.parts())
    {
        parts.push_back(part.c_str());
    }
    parts.push_back(nullptr);

    MMDB_entry_data_s data {};
    const int status = MMDB_aget_value(&entry, &data, parts.data());
    // libmaxminddb answers a path that names no value with this status, not
    // with an empty value: it is the "no value" case, not a database error.
    if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR)
    {
        return MMDB_entry_data_s {};
    }
    if (status != MMDB_SUCCESS)
    {
        return ErrorCode::GET_VALUE_ERROR;
    }
    return data;
}

template<typename T, typename Extract>
std::variant<T, ErrorCode>
Locator::typedValue(const std::string& ip, const DotPath& path, uint32_t wanted, ErrorCode mismatch, Extract extract)
{
    const auto value = valueAt(ip, path);
    if (const auto* failure = std::get_if<ErrorCode>(&value))
    {
        return *failure;
    }
    const auto& data = std::get<MMDB_entry_data_s>(value);
    if (!data.has_data || data.type != wanted)
    {
        return mismatch;
    }
    return extract(data);
}

std::variant<std::string, ErrorCode> Locator::getString(const std::string& ip, const DotPath& path)
{
    return typedValue<std::string>(ip,
                                   path,
                                   MMDB_DATA_TYPE_UTF8_STRING,
                                   ErrorCode::DATA_NOT_STRING,
                                   [](const MMDB_entry_data_s& data)
                                   { return std::string(data.utf8_string, data.data_size); });
}

std::variant<uint32_t, ErrorCode> Locator::getUint32(const std::string& ip, const DotPath& path)
{
    return typedValue<uint32_t>(
        ip, path, MMDB_DATA_TYPE_UINT32, ErrorCode::DATA_NOT_UINT32, [](const MMDB_entry_data_s& data) { return data.uint32; });
}

std::variant<double, ErrorCode> Locator::getDouble(const std::string& ip, const DotPath& path)
{
    return typedValue<double>(ip,
                              path,
                              MMDB_DATA_TYPE_DOUBLE,
                              ErrorCode::DATA_NOT_DOUBLE,
                              [](const MMDB_entry_data_s& data) { return data.double_value; });
}

std::variant<json::Json, ErrorCode> Locator::getAsJson(const std::string& ip, const DotPath& path)
{
    const auto value = valueAt(ip, path);
    if (const auto* failure = std::get_if<ErrorCode>(&value))
    {
        return *failure;
    }
    const auto& data = std::get<MMDB_entry_data_s>(value);
    json::Json document;
    if (!data.has_data)
    {
        return document;
    }
    if (data.type == MMDB_DATA_TYPE_MAP || data.type == MMDB_DATA_TYPE_ARRAY)
    {
        return ErrorCode::DATA_NOT_SIMPLE_TYPE;
    }
    setScalar(data, document, "");
    return document;
}

std::variant<json::Json, ErrorCode> Locator::getAll(const std::string& ip)
{
    const auto found = lookupIp(ip);
    if (const auto* failure = std::get_if<ErrorCode>(&found))
    {
        return *failure;
    }
    auto* record = std::get<const MMDB_lookup_result_s*>(found);
    if (!record->found_entry)
    {
        return ErrorCode::NO_DATA_FOUND;
    }
    auto entry = record->entry;
    MMDB_entry_data_list_s* list = nullptr;
    if (MMDB_get_entry_data_list(&entry, &list) != MMDB_SUCCESS)
    {
        MMDB_free_entry_data_list(list);
        return ErrorCode::ENTRY_DATA_LIST_ERROR;
    }
    if (list == nullptr)
    {
        return ErrorCode::EMPTY_ENTRY_DATA_LIST;
    }
    json::Json document;
    try
    {
        dumpEntryDataList(list, document, "");
    }
    catch (const std::exception&)
    {
        MMDB_free_entry_data_list(list);
        return ErrorCode::DUMP_ENTRY_ERROR;
    }
    MMDB_free_entry_data_list(list);
    return document;
}
} // namespace geo
