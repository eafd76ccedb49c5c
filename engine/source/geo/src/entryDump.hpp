// Declares the conversion of database entry data into JSON, used by the locators.
#pragma once
#include <cstdint>
#include <string>

#include <maxminddb.h>

#include <base/json.hpp>

namespace geo
{
// "0x" then 32 lower-case hex digits, high half first.
std::string uint128ToHex(const MMDB_entry_data_s& data);

// Writes a scalar value at the pointer; false for maps, arrays and other kinds.
bool setScalar(const MMDB_entry_data_s& data, json::Json& document, const std::string& pointer);

// Writes the value that starts at entry (a whole map or array included) at the
// pointer and returns the entry after it. Throws std::runtime_error on a map
// key that is no string or a kind that has no JSON form. Keys are escaped
// into the pointer, so one holding "/" or "~" stays one member.
MMDB_entry_data_list_s* dumpEntryDataList(MMDB_entry_data_list_s* entry, json::Json& document, const std::string& pointer);
} // namespace geo
