// The date token one match reads, and the general and fast readers the date parser tries.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the fast reader read, checked as a token is: the text's zone is referred to.
struct FastDate
{
    date::year_month_day ymd;
    std::chrono::nanoseconds sinceMidnight {0};
    std::chrono::minutes offset {0};
    std::string_view zone;
    bool hasTime = false;
};

// What a date without a year or zone reads: month, day and the millisecond of the day.
struct YearlessClock
{
    unsigned month;
    unsigned day;
    int32_t millisOfDay;
};

// A format read without a stream, under the C locale: its literals, blanks
// and fields in order. Empty (false) when the format holds a directive only
// the general reader reads, or a date without month or day.
class FastLayout
{
public:
    explicit operator bool() const { return !m_steps.empty(); }

private:
    friend FastLayout fastLayoutOf(std::string_view format);
    friend std::optional<size_t> readFast(const FastLayout& layout, std::string_view input, FastDate& fast);
    friend std::optional<size_t> readUsualSyslog(const FastLayout& layout, std::string_view input, YearlessClock& read);

    enum class Field : unsigned char
    {
        LITERAL,
        BLANK,
        YEAR,
        MONTH,
        MONTH_NAME,
        DAY,
        HOUR,
        MINUTE,
        SECONDS,
        TIME,         // %T
        DATE,         // %F
        HOUR_MINUTE,  // %R
        OFFSET,       // %z
        OFFSET_COLON, // %Ez
        ZONE,         // %Z
    };

    struct Step
    {
        Field field;
        // The character of a literal, the most characters of a numeric field.
        unsigned char value;
    };

    std::vector<Step> m_steps;
    bool m_hasTime {false};
    // The steps of "%b %d %T": its usual form is read at fixed places.
    bool m_usualSyslog {false};
};

FastLayout fastLayoutOf(std::string_view format);

// Reads the input as readWith does with the layout's format, for texts in
// the layout's usual form: the same token and length. None means the text
// is not in that form, and only the general reader can tell what it holds.
std::optional<size_t> readFast(const FastLayout& layout, std::string_view input, DateToken& token);
// The same without the token, for a caller that needs only what it holds.
std::optional<size_t> readFast(const FastLayout& layout, std::string_view input, FastDate& fast);
// For a layout of "%b %d %T", its usual form of 15 bytes as readFast() reads it,
// when it is a possible day and time: its length; none where readFast() is left to tell.
std::optional<size_t> readUsualSyslog(const FastLayout& layout, std::string_view input, YearlessClock& read);
} // namespace hlp::parsers
