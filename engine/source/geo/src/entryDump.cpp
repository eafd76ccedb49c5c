// Turns database entry data into JSON: scalar values, byte and 128-bit hex texts, and whole
// maps and arrays written at escaped pointers.
#include "entryDump.hpp"

#include <span>
#include <stdexcept>
#include <string_view>

#include <text/hex.hpp>
#include <fmt/format.h>

namespace geo
{
std::string uint128ToHex(const MMDB_entry_data_s& data)
{
#if MMDB_UINT128_IS_BYTE_ARRAY
    return "0x" + base::utils::hexOf(std::span(data.uint128, 16));
#else
    // Each half is padded to 16 digits, which keeps the width fixed. High 1 and low 2 give fifteen
    // zeros, "1", fifteen zeros, "2"; unpadded they would read "0x12".
    const auto high = static_cast<uint64_t>(data.uint128 >> 64);
    const auto low = static_cast<uint64_t>(data.uint128);
    return fmt::format("0x{:016x}{:016x}", high, low);
#endif
}

bool setScalar(const MMDB_entry_data_s& data, json::Json& document, const std::string& pointer)
{
    switch (data.type)
    {
        case MMDB_DATA_TYPE_UTF8_STRING:
            // The library's strings have no terminating NUL, so data_size alone marks the end.
            document.setString(std::string_view(data.utf8_string, data.data_size), pointer);
            return true;
        case MMDB_DATA_TYPE_DOUBLE: document.setDouble(data.double_value, pointer); return true;
        case MMDB_DATA_TYPE_BYTES: document.setString(base::utils::hexOf(std::span(data.bytes, data.data_size)), pointer); return true;
        case MMDB_DATA_TYPE_UINT16: document.setInt64(data.uint16, pointer); return true;
        case MMDB_DATA_TYPE_UINT32: document.setInt64(data.uint32, pointer); return true;
        case MMDB_DATA_TYPE_INT32: document.setInt64(data.int32, pointer); return true;
        // Written as text because values above 9223372036854775807 do not fit the signed 64-bit
        // setter; the narrower integers above all fit.
        case MMDB_DATA_TYPE_UINT64: document.setString(std::to_string(data.uint64), pointer); return true;
        case MMDB_DATA_TYPE_UINT128: document.setString(uint128ToHex(data), pointer); return true;
        case MMDB_DATA_TYPE_BOOLEAN: document.setBool(data.boolean, pointer); return true;
        case MMDB_DATA_TYPE_FLOAT: document.setFloat(data.float_value, pointer); return true;
        // The document is still untouched here, so dumpEntryDataList can go on to try the value as
        // a map or array.
        default: return false;
    }
}

// The list is flat, with nested values following their container. Each call consumes one whole
// value and returns the node after it, which is where the caller goes on.
MMDB_entry_data_list_s* dumpEntryDataList(MMDB_entry_data_list_s* entry, json::Json& document, const std::string& pointer)
{
    const auto& data = entry->entry_data;
    if (setScalar(data, document, pointer))
    {
        return entry->next;
    }
    if (data.type == MMDB_DATA_TYPE_MAP)
    {
        // Set before the loop so that an empty map still appears as an object.
        document.setObject(pointer);
        auto* next = entry->next;
        // A map's data_size counts pairs, not nodes. For {"a": 1, "b": [2, 3]} it is 2: the first
        // turn takes "a" and 1, the second takes "b" and, through the recursion, the array node
        // with 2 and 3.
        for (uint32_t pairs = data.data_size; pairs > 0 && next != nullptr; --pairs)
        {
            if (next->entry_data.type != MMDB_DATA_TYPE_UTF8_STRING)
            {
                throw std::runtime_error(fmt::format("Error dumping map: {}", MMDB_strerror(MMDB_INVALID_DATA_ERROR)));
            }
            const std::string_view key(next->entry_data.utf8_string, next->entry_data.data_size);
            next = next->next;
            if (next == nullptr)
            {
                // The list ended after a key, so that key is left out of the document.
                break;
            }
            next = dumpEntryDataList(next, document, pointer + json::Json::dotPathToPointer(key, true));
        }
        return next;
    }
    if (data.type == MMDB_DATA_TYPE_ARRAY)
    {
        document.setArray(pointer);
        auto* next = entry->next;
        for (uint32_t index = 0; index < data.data_size && next != nullptr; ++index)
        {
            // Indexes rise from 0, so each element lands right after the one before it.
            next = dumpEntryDataList(next, document, pointer + "/" + std::to_string(index));
        }
        return next;
    }
    throw std::runtime_error(fmt::format("Error dumping entry data list: {}", MMDB_strerror(MMDB_INVALID_DATA_ERROR)));
}
} // namespace geo
