// The mapper that writes a whole parsed document at the target field, for the json, kv
// and delimited parsers.
#pragma once
#include <string>
#include <utility>

#include <base/json.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// Replaces the target field by a copy of a document built from the input;
// target is kept by the parser and must outlive the mapper.
inline parser::Mapper documentMapper(json::Json document, const parser::FieldPath& target)
{
    return [document = std::move(document), path = &target](json::PathWriter& writer) { writer.setJson(*path, document); };
}
} // namespace hlp::parsers
