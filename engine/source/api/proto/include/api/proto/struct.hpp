// A JSON object as a protobuf Struct, for handlers that carry free documents.
#pragma once
#include <string_view>
#include <variant>

#include <google/protobuf/struct.pb.h>

#include <base/error.hpp>

namespace api
{
// A JSON object as a Struct; the error is the parser's status text unchanged.
std::variant<google::protobuf::Struct, base::Error> jsonToStruct(std::string_view json);
} // namespace api
