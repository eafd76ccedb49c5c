// The raw value at a JSON pointer of a request body, for handlers that keep JSON types.
#pragma once
#include <string>
#include <string_view>
#include <variant>

#include <base/json.hpp>

namespace httplib
{
struct Request;
} // namespace httplib

namespace api
{
// A copy of the value at `pointer` in the raw request body, of any JSON type;
// "Error parsing request body: {}" when the body is no JSON document, and
// `missingText` unchanged when the pointer does not resolve.
std::variant<json::Json, std::string>
jsonAtPointer(const httplib::Request& request, std::string_view pointer, std::string_view missingText);
} // namespace api
