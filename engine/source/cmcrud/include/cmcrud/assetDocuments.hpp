// Decoder and filter documents normalised for the content service's writes and checks.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>

// Decoder and filter documents as the content service writes and validates
// them: known members checked and copied in a fixed order, all others dropped.
// Failures are std::runtime_error; the input is never changed.
namespace cm::crud
{
// A "<type>/<name>/<version>" name that is a valid resource name.
void checkAssetName(std::string_view name, std::string_view type);

// "name", "parents", "definitions", "check", the one "parse|" member,
// "normalize", "enabled", "id"; every other member is dropped. A dropped
// member one edit from one of these (a swap counts as one), or written as
// "<stage>|<field>", is named in `warnings`, with the member it likely meant.
// In a normalize block, a "<stage>|<field>" member whose stage is no stage
// of the block is refused.
json::Json normalizeDecoderDocument(const json::Json& input, std::vector<std::string>& warnings);

// "name", "parents", "definitions", "type", "check", "enabled", "id".
json::Json normalizeFilterDocument(const json::Json& input);
} // namespace cm::crud
