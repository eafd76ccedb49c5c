// The XML-to-JSON conversion of the configuration, typed by the schema's hints.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>
#include <rapidjson/document.h>

#include <manager_config/error.hpp>

#include "schema_hints.hpp"

namespace manager_config
{
using Allocator = rapidjson::Document::AllocatorType;

// Elements deeper than this (the root is level 1) are refused.
inline constexpr int kMaxNestingLevel = 16;

// The element name that every item of a known list must have.
std::optional<std::string_view> listItemName(std::string_view list);

// Types one text by the hints: yes/no booleans, decimal integers, enum
// spellings; anything else stays the text.
void convertText(std::string_view text, const SchemaHints& hints, rapidjson::Value& out, Allocator& allocator);

// Fills `out` (reset to an empty object) from the element's children;
// records problems and goes on, so `out` holds whatever could be converted.
void convertElement(const pugi::xml_node& element,
                    const SchemaHints& hints,
                    rapidjson::Value& out,
                    Allocator& allocator,
                    const std::string& path,
                    int level,
                    Problems& problems);
} // namespace manager_config
