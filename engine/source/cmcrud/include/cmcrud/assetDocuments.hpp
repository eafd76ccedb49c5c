// Decoder and filter documents normalised for the content service's writes and checks.
#pragma once
#include <string_view>

#include <base/json.hpp>

// Decoder and filter documents as the content service writes and validates
// them: known members checked and copied in a fixed order, all others dropped.
// Failures are std::runtime_error; the input is never changed.
namespace cm::crud
{
// A "<type>/<name>/<version>" name that is a valid resource name.
void checkAssetName(std::string_view name, std::string_view type);

// "name", "parents", "definitions", "check", the one "parse|" member,
// "normalize", "enabled", "id". A member one edit from one of these, or a
// "<stage>|<field>" member of another stage, is refused as misspelt.
json::Json normalizeDecoderDocument(const json::Json& input);

// "name", "parents", "definitions", "type", "check", "enabled", "id".
json::Json normalizeFilterDocument(const json::Json& input);
} // namespace cm::crud
