#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text forms shared by the manager log lines; the daemons' own writer uses the
// same forms so both kinds of line read alike in the shared files.
namespace base::logging
{
// Plain-line form: line feed, carriage return and tab as "\n", "\r", "\t",
// every other byte below 0x20 and 0x7f as "\x" and two lower-case hex digits.
// Nothing else changes, so a message can never start a new line of the file.
void appendEscapedPlain(std::string& out, std::string_view text);

// JSON string with quotes; invalid UTF-8 becomes U+FFFD. At most maxBytes of
// the text are taken, cut before a character that would cross the limit.
void appendJsonString(std::string& out, std::string_view text, size_t maxBytes = std::string_view::npos);
} // namespace base::logging
