// The text forms of a log line (plain, printable, JSON), for the manager's loggers.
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

// Outside text for a log line or a message: the plain form of its first
// maxBytes bytes, "..." after them when it was longer.
std::string boundedPlain(std::string_view text, size_t maxBytes);

// Stricter form for names an agent supplies: only 0x20 to 0x7e but the
// backslash stay, every other byte is "\x" and two lower-case hex digits, so
// the text is plain ASCII and reads back unambiguously.
void appendEscapedPrintable(std::string& out, std::string_view text);

// Outside text an agent or peer supplies, for a log line: the printable form of
// its first maxBytes bytes, "..." after them when it was longer.
std::string boundedPrintable(std::string_view text, size_t maxBytes);

// What becomes of bytes below 0x20 that have no short JSON escape.
enum class OtherControls
{
    Unicode, // "\u00" and two lower-case hex digits
    Kept     // copied as they are
};

// JSON escapes of a text, without quotes and without UTF-8 repair: the quote,
// the backslash, 0x08, 0x09, 0x0a, 0x0c and 0x0d with a backslash and a
// letter or themselves; every byte from 0x20 up is copied.
void appendJsonEscaped(std::string& out, std::string_view text, OtherControls controls);

// JSON string with quotes; invalid UTF-8 becomes U+FFFD. At most maxBytes of
// the text are taken, cut before a character that would cross the limit.
void appendJsonString(std::string& out, std::string_view text, size_t maxBytes = std::string_view::npos);
} // namespace base::logging
