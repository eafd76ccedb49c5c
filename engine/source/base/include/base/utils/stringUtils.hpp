// The engine's byte-wise text helpers: split, join, escape, trim and case.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <text/utf8.hpp>

// Byte-wise text helpers shared by the whole engine. Every function returns a
// new value; only the two replace functions edit their argument.
namespace base::utils
{
// Segments between delimiters; a leading delimiter and a trailing one add no
// empty segment, the empty text gives none.
std::vector<std::string> split(std::string_view text, char delimiter);

// Segments between unescaped delimiters; never empty. The escape byte protects
// the delimiter and itself, before any other byte it is kept.
std::vector<std::string> splitEscaped(std::string_view text, char delimiter, char escape);

std::string join(const std::vector<std::string>& parts, std::string_view separator, bool separatorFirst = false);

// Resolves escapes of the escape byte itself and of the bytes in `escapable`;
// any other escape is kept as written.
std::string unescape(std::string_view text, char escape, std::string_view escapable);

std::string trimStart(std::string_view text, std::string_view bytes);
std::string trimEnd(std::string_view text, std::string_view bytes);
std::string trim(std::string_view text, std::string_view bytes);

std::string toLowerCase(std::string_view text);
std::string toUpperCase(std::string_view text);
std::string capitalize(std::string_view text);
bool hasUpperCase(std::string_view text);

// Non-empty and decimal digits only.
bool isNumber(std::string_view text);

bool replaceFirst(std::string& text, std::string_view from, std::string_view to);

// Replaces until no occurrence is left, rescanning from the start each time.
// Refuses (false, unchanged) when `to` contains `from`, as that never ends.
bool replaceAll(std::string& text, std::string_view from, std::string_view to);

// Pairs of hex digits to bytes, high nibble first; no value on odd length or
// a non-hex character (lower-case letters count as such when upperCaseOnly).
std::optional<std::string> hexDecode(std::string_view text, bool upperCaseOnly);
std::optional<std::string> hexToAscii(std::string_view text);
std::optional<std::string> hexToUtf8(std::string_view text, bool upperCaseOnly);
} // namespace base::utils

namespace base::utils::string
{
// The text, or its first `limit` bytes followed by "... (<length> bytes)".
std::string truncateWithSize(std::string_view text, std::uint64_t limit);
} // namespace base::utils::string
