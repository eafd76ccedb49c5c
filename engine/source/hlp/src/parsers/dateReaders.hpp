#pragma once
#include <chrono>
#include <cstddef>
#include <locale>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace hlp::parsers
{
// What one match read.
struct DateToken
{
    date::fields<std::chrono::nanoseconds> fields;
    std::string zone;
    std::chrono::minutes offset {0};
};

// The general reader: the date library's stream parser with one format; the
// consumed length, or none.
std::optional<size_t> readWith(std::string_view input, const std::string& format, const std::locale& locale, DateToken& token);

// Layouts read without a stream, under the C locale.
enum class FastLayout
{
    NONE,
    SYSLOG,   // "%b %d %T"
    RFC3164,  // "%b %d %R:%6S %Z"
    ISO8601,  // "%FT%T%Ez"
    ISO8601Z, // "%FT%TZ"
};

FastLayout fastLayoutOf(std::string_view format);

// Reads the input as readWith does with the layout's format, for texts in
// the layout's usual form: the same token and length. None means the text
// is not in that form, and only the general reader can tell what it holds.
std::optional<size_t> readFast(FastLayout layout, std::string_view input, DateToken& token);
} // namespace hlp::parsers
