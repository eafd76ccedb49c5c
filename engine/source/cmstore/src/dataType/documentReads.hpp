// Field reads and checks shared by the content records.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>

// Field reads and checks shared by the content records.
namespace cm::store::dataType
{
// "/id" as a string; missing or another type throws `missing` when required
// and gives the empty text otherwise.
std::string readRecordUUID(const json::Json& document, bool uuidRequired, const char* missing);

// "<kind> UUID cannot be empty" / "<kind> UUID is not a valid identifier: ...".
void checkRecordUUID(const std::string& uuid, bool uuidRequired, std::string_view kind);

// The strings of the array at the path; `notString` names the index of the
// first other element ("... at index {} ...").
std::vector<std::string> readStringList(const json::Json& document, std::string_view path, std::string_view notString);
} // namespace cm::store::dataType
