// Protobuf JSON printing and parsing with the API's options and the status text as error.
#include <api/proto/json.hpp>
#include <api/proto/struct.hpp>

#include <google/protobuf/util/json_util.h>

namespace api
{
namespace
{
namespace util = google::protobuf::util;

// "CODE:message", or the code name alone when there is no message.
base::Error statusError(const util::Status& status)
{
    return base::Error {status.ToString()};
}
} // namespace

std::variant<std::string, base::Error> messageToJson(const google::protobuf::Message& message)
{
    util::JsonPrintOptions options;
    options.add_whitespace = false;
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = true;

    std::string json;
    if (auto status = util::MessageToJsonString(message, &json, options); !status.ok())
    {
        return statusError(status);
    }
    return json;
}

namespace detail
{
std::optional<base::Error> parseJsonInto(std::string_view json, google::protobuf::Message& message)
{
    util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;

    if (auto status = util::JsonStringToMessage(google::protobuf::StringPiece(json.data(), json.size()), &message, options);
        !status.ok())
    {
        return statusError(status);
    }
    return std::nullopt;
}
} // namespace detail

std::variant<google::protobuf::Struct, base::Error> jsonToStruct(std::string_view json)
{
    google::protobuf::Struct result;
    if (auto error = detail::parseJsonInto(json, result))
    {
        return std::move(*error);
    }
    return result;
}
} // namespace api
