// The texts of the geolocation lookup error codes.
#include <geo/errorCode.hpp>

namespace geo
{
// The views point at string literals, so they stay valid for the whole run and callers need not
// copy them.
std::string_view toString(ErrorCode code)
{
    // A new enumerator needs its own case here. Without one it falls to the default text, and the
    // default also keeps compilers from warning about the gap under their usual switch check.
    switch (code)
    {
        case ErrorCode::SUCCESS: return "Success";
        case ErrorCode::DB_NOT_AVAILABLE: return "Database is not available";
        case ErrorCode::DB_HANDLE_EXPIRED: return "Database handle expired";
        case ErrorCode::TYPE_NOT_AVAILABLE: return "Type doesn't have a database available";
        case ErrorCode::IP_TRANSLATION_ERROR: return "Error translating IP address";
        case ErrorCode::NO_DATA_FOUND: return "No data found for the IP address";
        case ErrorCode::DATA_TYPE_MISMATCH: return "Data type mismatch";
        case ErrorCode::DATA_NOT_SIMPLE_TYPE: return "Data type is not a simple type";
        case ErrorCode::DATA_NOT_STRING: return "Data type is not a string";
        case ErrorCode::DATA_NOT_UINT32: return "Data type is not a uint32";
        case ErrorCode::DATA_NOT_DOUBLE: return "Data type is not a double";
        case ErrorCode::EMPTY_ENTRY_DATA_LIST: return "Entry data list is empty";
        case ErrorCode::GET_VALUE_ERROR: return "Error getting value from MMDB";
        case ErrorCode::LIBMAXMINDDB_ERROR: return "Error from libmaxminddb";
        case ErrorCode::ENTRY_DATA_LIST_ERROR: return "Error getting entry data list";
        case ErrorCode::DUMP_ENTRY_ERROR: return "Error dumping entry data";
        case ErrorCode::UNKNOWN_ERROR: return "Unknown error";
        // The enum is a uint8_t, so a cast can carry a number with no enumerator: 16 gives
        // "Unknown error", 17 ends here.
        default: return "Unknown error code";
    }
}
} // namespace geo
