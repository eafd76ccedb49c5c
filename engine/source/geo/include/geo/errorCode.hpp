// The error codes of geolocation lookups, their texts and the helper that prints a result's error.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace geo
{
enum class ErrorCode : uint8_t
{
    SUCCESS = 0,
    DB_NOT_AVAILABLE = 1,
    DB_HANDLE_EXPIRED = 2,
    TYPE_NOT_AVAILABLE = 3,
    IP_TRANSLATION_ERROR = 4,
    NO_DATA_FOUND = 5,
    DATA_TYPE_MISMATCH = 6,
    DATA_NOT_SIMPLE_TYPE = 7,
    DATA_NOT_STRING = 8,
    DATA_NOT_UINT32 = 9,
    DATA_NOT_DOUBLE = 10,
    EMPTY_ENTRY_DATA_LIST = 11,
    GET_VALUE_ERROR = 12,
    LIBMAXMINDDB_ERROR = 13,
    ENTRY_DATA_LIST_ERROR = 14,
    DUMP_ENTRY_ERROR = 15,
    UNKNOWN_ERROR = 16
};

// The text the lookup helpers print for a code ("Unknown error code" past the table).
std::string_view toString(ErrorCode code);

// "success" for a result that holds a value, else the text of its code.
template <typename T>
std::string errorText(const std::variant<T, ErrorCode>& result)
{
    const auto* code = std::get_if<ErrorCode>(&result);
    return code == nullptr ? std::string("success") : std::string(toString(*code));
}
} // namespace geo
