// The JSON form of the API's protobuf messages, printing and parsing, for every handler.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <base/error.hpp>

namespace google::protobuf
{
class Message;
} // namespace google::protobuf

namespace api
{
// Compact JSON with the declared field names, enum names and every field
// without presence printed; unset optional and message fields are left out.
// The error carries the printer's status text.
std::variant<std::string, base::Error> messageToJson(const google::protobuf::Message& message);

namespace detail
{
// Parses into `message` ignoring unknown members; the error is the parser's status text.
std::optional<base::Error> parseJsonInto(std::string_view json, google::protobuf::Message& message);
} // namespace detail

template<typename Req>
std::variant<Req, base::Error> jsonToMessage(std::string_view json)
{
    Req message;
    if (auto error = detail::parseJsonInto(json, message))
    {
        return std::move(*error);
    }
    return message;
}
} // namespace api
