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

// The line of the element a JSON pointer of the converted document names in the XML text (a list
// item by its place, an element written twice by its last copy), or of the deepest element of it
// there; 0 for the whole document or a text that does not parse.
std::size_t lineOfPath(std::string_view text, std::string_view path);
} // namespace manager_config
