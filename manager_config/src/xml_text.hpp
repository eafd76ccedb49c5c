// elementText and hasNonBlankText, the texts of the configuration's XML elements.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include <manager_config/error.hpp>

namespace manager_config
{
// Concatenation of every PCDATA and CDATA child, untrimmed.
std::string elementText(const pugi::xml_node& element);

// True when some text child holds a character other than C-locale whitespace.
bool hasNonBlankText(const pugi::xml_node& element);

bool hasChildElements(const pugi::xml_node& element);

// True when the text holds only C-locale whitespace.
bool isBlank(std::string_view text);

// The problem "invalid XML: <detail>" with an empty path.
Error xmlProblem(const std::string& detail);

// " (line N)" for the byte offset in text; a negative offset gives line 1.
std::string lineSuffix(std::string_view text, std::ptrdiff_t offset);
} // namespace manager_config
