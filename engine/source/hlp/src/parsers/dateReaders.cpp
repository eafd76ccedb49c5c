// The date parser's readers: the general stream reader, and a fast reader for layouts
// of plain fields under the C locale that reads exactly as the general one.
#include "dateReaders.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

#include <date/date.h>
#include <hlp/dateFields.hpp>

namespace hlp::parsers
{
namespace
{
using namespace std::chrono;

// What the stream parser leaves as the year of a format without one.
constexpr int kNoYear = std::numeric_limits<short>::min();
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

constexpr uint32_t packed(char a, char b, char c)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16
           | static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
}

// The abbreviations as one number each, placed by that number modulo 31 (which
// tells all twelve apart), so that a name is found in one look; a free slot
// holds a number no three characters make.
constexpr size_t kMonthSlots = 31;
struct MonthSlot
{
    uint32_t name;
    int month;
};
constexpr auto kMonthsBySlot = []
{
    std::array<MonthSlot, kMonthSlots> slots {};
    for (auto& slot : slots)
    {
        slot = {std::numeric_limits<uint32_t>::max(), 0};
    }
    for (size_t i = 0; i < std::size(kMonths); ++i)
    {
        const uint32_t name = packed(kMonths[i][0], kMonths[i][1], kMonths[i][2]);
        slots[name % kMonthSlots] = {name, static_cast<int>(i) + 1};
    }
    return slots;
}();
static_assert(
    []
    {
        size_t placed = 0;
        for (const auto& slot : kMonthsBySlot)
        {
            placed += slot.month != 0 ? 1 : 0;
        }
        return placed == std::size(kMonths);
    }(),
    "two month names share a slot");

// Nanoseconds per unit of the last of n fraction digits.
constexpr int64_t kFractionScale[] = {
    1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

bool isDigit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

bool isLetter(char c)
{
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// Upper case of a letter. Any other byte becomes no letter, so a name of
// letters is found by it only in letters.
char upper(char c)
{
    return static_cast<char>(c & ~0x20);
}

// Whether the eight bytes at text are "hh:mm:ss" in digits, tested at once:
// each digit's high half is 3 and stays 3 when 6 is added to it (no carry
// leaves a byte whose high half is 3).
bool isClock(const char* text)
{
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    constexpr uint64_t HIGHS = 0xF0F0FFF0F0FFF0F0ULL;
    constexpr uint64_t FORM = 0x30303A30303A3030ULL;
    constexpr uint64_t SIXES = 0x0606000606000606ULL;
    uint64_t word;
    std::memcpy(&word, text, sizeof(word));
    return (word & HIGHS) == FORM && ((word + SIXES) & HIGHS) == FORM;
}

// What a format's blank skips: white space of the C locale.
bool isSpace(char c)
{
    return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

// The stream parser's readers, each on the plain form of its field only:
// every other text makes it give up, leaving the decision to that parser.
// Each stops at the first character its field does not take.
class Cursor
{
public:
    explicit Cursor(std::string_view text)
        : m_begin(text.data())
        , m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    size_t position() const { return static_cast<size_t>(m_at - m_begin); }

    // Up to max digits, at least min.
    bool digits(unsigned min, unsigned max, int& value)
    {
        const char* const start = m_at;
        const char* const stop = m_at + std::min<size_t>(max, static_cast<size_t>(m_end - m_at));
        int read = 0;
        while (m_at != stop && isDigit(*m_at))
        {
            read = read * 10 + (*m_at - '0');
            ++m_at;
        }
        value = read;
        return static_cast<unsigned>(m_at - start) >= min;
    }

    bool literal(char c)
    {
        if (m_at != m_end && *m_at == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }

    // A blank of the format: any white space, none included.
    bool blank()
    {
        while (m_at != m_end && isSpace(*m_at))
        {
            ++m_at;
        }
        return true;
    }

    // "%b": an abbreviation in any case, not followed by a letter (which
    // could make it the start of a full name).
    bool month(int& value)
    {
        if (m_end - m_at < 3)
        {
            return false;
        }
        const uint32_t name = packed(upper(m_at[0]), upper(m_at[1]), upper(m_at[2]));
        const auto& slot = kMonthsBySlot[name % kMonthSlots];
        if (name != slot.name || (m_end - m_at > 3 && isLetter(m_at[3])))
        {
            return false;
        }
        m_at += 3;
        value = slot.month;
        return true;
    }

    // "%S" read in at most max characters: one or two digits, then maybe a
    // point and up to nine digits (exact in nanoseconds).
    bool seconds(unsigned max, nanoseconds& value)
    {
        const char* const stop = m_at + std::min<size_t>(max, static_cast<size_t>(m_end - m_at));
        // Digits past what the checks below accept are counted, not added:
        // a long run would overflow.
        const char* const wholeStart = m_at;
        int whole = 0;
        for (; m_at != stop && isDigit(*m_at); ++m_at)
        {
            if (m_at - wholeStart < 2)
            {
                whole = whole * 10 + (*m_at - '0');
            }
        }
        const auto wholeDigits = m_at - wholeStart;
        if (wholeDigits == 0 || wholeDigits > 2)
        {
            return false;
        }
        int64_t fraction = 0;
        ptrdiff_t fractionDigits = 0;
        if (m_at != stop && *m_at == '.')
        {
            const char* const fractionStart = ++m_at;
            for (; m_at != stop && isDigit(*m_at); ++m_at)
            {
                if (m_at - fractionStart < 9)
                {
                    fraction = fraction * 10 + (*m_at - '0');
                }
            }
            fractionDigits = m_at - fractionStart;
            if (fractionDigits == 0 || fractionDigits > 9)
            {
                return false;
            }
        }
        value = std::chrono::seconds(whole) + nanoseconds(fraction * kFractionScale[fractionDigits]);
        return true;
    }

    // "%b %d %T" in the form most syslog lines take, "Mmm dd hh:mm:ss" or
    // "Mmm  d hh:mm:ss" with whole seconds, read at fixed places as the steps
    // read it; false, having read nothing, for any other text.
    bool usualSyslog(int& month, int& day, int& hour, int& minute, nanoseconds& second)
    {
        constexpr ptrdiff_t SIZE = 15;
        const char* const s = m_at;
        if (m_end - s < SIZE || s[3] != ' ' || s[6] != ' ' || !(isDigit(s[4]) || s[4] == ' ') || !isDigit(s[5])
            || !isClock(s + 7) || (m_end - s > SIZE && (isDigit(s[15]) || s[15] == '.')) || !this->month(month))
        {
            return false;
        }
        const auto two = [](const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); };
        day = s[4] == ' ' ? s[5] - '0' : two(s + 4);
        hour = two(s + 7);
        minute = two(s + 10);
        second = std::chrono::seconds(two(s + 13));
        m_at = s + SIZE;
        return true;
    }

    // "%T".
    bool time(int& hour, int& minute, nanoseconds& second)
    {
        constexpr unsigned NANOSECOND_SECONDS_WIDTH = 12;
        return digits(1, 2, hour) && literal(':') && digits(1, 2, minute) && literal(':')
               && seconds(NANOSECOND_SECONDS_WIDTH, second);
    }

    // "%F" with an unsigned year.
    bool date(int& year, int& month, int& day)
    {
        return digits(1, 4, year) && literal('-') && digits(1, 2, month) && literal('-') && digits(1, 2, day);
    }

    // A sign or none, then for "%Ez" one or two digits of hours, maybe ":" and
    // two digits of minutes; for "%z" (packed) two digits of hours, then two
    // of minutes if a digit follows.
    bool offset(bool packed, minutes& value)
    {
        if (m_at == m_end)
        {
            return false;
        }
        const bool negative = *m_at == '-';
        if (negative || *m_at == '+')
        {
            ++m_at;
        }
        int hours = 0;
        if (!digits(packed ? 2 : 1, 2, hours))
        {
            return false;
        }
        const bool hasMinutes = packed ? m_at != m_end && isDigit(*m_at) : literal(':');
        int mins = 0;
        if (hasMinutes && !digits(2, 2, mins))
        {
            return false;
        }
        value = std::chrono::hours(hours) + minutes(mins);
        if (negative)
        {
            value = -value;
        }
        return true;
    }

    // "%Z": letters, digits and "_/-+".
    bool zone(std::string_view& value)
    {
        const char* const start = m_at;
        while (m_at != m_end)
        {
            const char c = *m_at;
            if (!(isLetter(c) || isDigit(c) || c == '_' || c == '/' || c == '-' || c == '+'))
            {
                break;
            }
            ++m_at;
        }
        value = {start, static_cast<size_t>(m_at - start)};
        return m_at != start;
    }

private:
    const char* m_begin;
    const char* m_at;
    const char* m_end;
};

// What the readers take is checked field by field, as the schema's date
// validator does: 25:00, February 30 or month 13 are no instants to roll over
// into the next day, month or year. A date without a year must exist in some
// year (February 29 does). A format without a date reads none.
bool isPossibleDay(const date::year_month_day& ymd)
{
    if (static_cast<unsigned>(ymd.month()) == 0 && static_cast<unsigned>(ymd.day()) == 0)
    {
        return true;
    }
    return ymd.year().ok() ? ymd.ok() : (ymd.month() / ymd.day()).ok();
}

bool isPossible(const DateToken& token)
{
    const auto& fields = token.fields;
    if (fields.has_tod)
    {
        const auto& tod = fields.tod;
        if (tod.is_negative() || tod.hours() < hours {0} || tod.hours() >= hours {24} || tod.minutes() < minutes {0}
            || tod.minutes() >= hours {1} || tod.seconds() < seconds {0} || tod.seconds() >= minutes {1}
            || tod.subseconds() < nanoseconds {0})
        {
            return false;
        }
    }
    return isPossibleDay(fields.ymd);
}

// Where the stream parser stands once it has read the text with format, or
// none when it fails there.
std::optional<size_t> positionAfter(std::istringstream& stream, size_t size, const std::string& format, DateToken& token)
{
    readDateFields(stream, format, token.fields, &token.zone, &token.offset);
    if (stream.fail())
    {
        return std::nullopt;
    }
    if (stream.eof())
    {
        return size;
    }
    return static_cast<size_t>(stream.tellg());
}

// The library's width for seconds at nanosecond precision.
constexpr unsigned SECONDS_WIDTH = 12;

// Calls visit(start, time, width) for each seconds field of format ("%S",
// "%<w>S", the seconds of "%T"): where its directive starts, whether it is
// "%T", and the most characters the field reads.
template<typename Visit>
void forEachSecondsField(const std::string& format, Visit&& visit)
{
    forEachDateDirective(format,
                         [&](const DateDirective& directive)
                         {
                             if (directive.modified)
                             {
                                 return;
                             }
                             if (directive.letter == 'S')
                             {
                                 visit(directive.start,
                                       false,
                                       directive.width == 0 ? SECONDS_WIDTH : std::min(directive.width, SECONDS_WIDTH));
                             }
                             else if (directive.letter == 'T')
                             {
                                 visit(directive.start, true, SECONDS_WIDTH);
                             }
                         });
}

// The format that leads to a seconds field, "%T" ending in its minutes.
std::string leadOf(const std::string& format, size_t start, bool time)
{
    return dateFormatLead(format, start) + (time ? "%H:%M:" : "");
}

// Whether some run of three or more digits in text reads as whole, or as
// one less (a long fraction the library rounds up).
bool holdsLongRunOf(std::string_view text, int64_t whole)
{
    for (size_t at = 0; at + 3 <= text.size(); ++at)
    {
        int64_t value = 0;
        for (size_t n = 0; n < SECONDS_WIDTH && at + n < text.size() && isDigit(text[at + n]); ++n)
        {
            value = value * 10 + (text[at + n] - '0');
            if (n >= 2 && (value == whole || value == whole - 1))
            {
                return true;
            }
        }
    }
    return false;
}

// The stream parser reads as many whole-second digits as the field's width
// lets it ("05:06:3456" is 3456 seconds); a seconds field has two at most.
// The read fails seconds past 59, so only leading zeros can hide more, and
// only then is the text read again up to each field to count them.
bool secondsHaveTwoDigits(std::istringstream& stream,
                          std::string_view consumed,
                          const std::string& format,
                          const DateToken& token)
{
    bool twoDigits = true;
    bool hasField = false;
    forEachSecondsField(format, [&](size_t, bool, unsigned) { hasField = true; });
    if (!hasField)
    {
        return true;
    }
    const int64_t whole = token.fields.tod.seconds().count();
    if (!holdsLongRunOf(consumed, whole))
    {
        return true;
    }
    forEachSecondsField(format,
                        [&](size_t start, bool time, unsigned width)
                        {
                            stream.clear();
                            stream.seekg(0);
                            DateToken scratch;
                            // Failing, there is no field to count (a sign before an hour of
                            // "%I", which "%H" does not take).
                            const auto at = positionAfter(stream, consumed.size(), leadOf(format, start, time), scratch);
                            if (!at)
                            {
                                return;
                            }
                            size_t digits = 0;
                            while (digits < width && *at + digits < consumed.size()
                                   && isDigit(consumed[*at + digits]))
                            {
                                ++digits;
                            }
                            twoDigits = twoDigits && digits <= 2;
                        });
    return twoDigits;
}
} // namespace

std::optional<size_t> readWith(std::string_view input, const std::string& format, const std::locale& locale, DateToken& token)
{
    std::istringstream stream {std::string(input)};
    stream.imbue(locale);
    token = DateToken {};
    const auto consumed = positionAfter(stream, input.size(), format, token);
    if (!consumed || !secondsHaveTwoDigits(stream, input.substr(0, *consumed), format, token) || !isPossible(token))
    {
        return std::nullopt;
    }
    return consumed;
}

FastLayout fastLayoutOf(std::string_view format)
{
    using Field = FastLayout::Field;
    // The widths the stream parser gives a field without one; 0 for a field that takes none.
    const auto defaultWidth = [](Field field) -> unsigned
    {
        switch (field)
        {
            case Field::YEAR: return 4;
            case Field::MONTH:
            case Field::DAY:
            case Field::HOUR:
            case Field::MINUTE: return 2;
            case Field::SECONDS: return SECONDS_WIDTH;
            default: return 0;
        }
    };
    FastLayout layout;
    // Month, day, year, hour, minute, second, offset and zone: each read once at most.
    bool month = false;
    bool day = false;
    bool year = false;
    bool hour = false;
    bool minute = false;
    bool second = false;
    bool offset = false;
    bool zone = false;
    const auto once = [](bool& seen)
    {
        const bool first = !seen;
        seen = true;
        return first;
    };
    for (size_t i = 0; i < format.size(); ++i)
    {
        const char c = format[i];
        if (c != '%')
        {
            layout.m_steps.push_back({isSpace(c) ? Field::BLANK : Field::LITERAL, static_cast<unsigned char>(c)});
            continue;
        }
        unsigned width = 0;
        bool widthGiven = false;
        for (++i; i < format.size() && isDigit(format[i]); ++i)
        {
            width = std::min(width * 10 + static_cast<unsigned>(format[i] - '0'), 100U);
            widthGiven = true;
        }
        if (i == format.size())
        {
            return {};
        }
        Field field {};
        bool fits = true;
        switch (format[i])
        {
            case 'Y': field = Field::YEAR, fits = once(year); break;
            case 'm': field = Field::MONTH, fits = once(month); break;
            case 'b':
            case 'B':
            case 'h': field = Field::MONTH_NAME, fits = once(month); break;
            case 'd':
            case 'e': field = Field::DAY, fits = once(day); break;
            case 'H': field = Field::HOUR, fits = once(hour); break;
            case 'M': field = Field::MINUTE, fits = once(minute); break;
            case 'S': field = Field::SECONDS, fits = once(second); break;
            case 'T': field = Field::TIME, fits = once(hour) && once(minute) && once(second); break;
            case 'R': field = Field::HOUR_MINUTE, fits = once(hour) && once(minute); break;
            case 'F': field = Field::DATE, fits = once(year) && once(month) && once(day); break;
            case 'z': field = Field::OFFSET, fits = once(offset); break;
            case 'Z': field = Field::ZONE, fits = once(zone); break;
            case 'E':
                field = Field::OFFSET_COLON;
                fits = i + 1 < format.size() && format[++i] == 'z' && once(offset);
                break;
            case '%': field = Field::LITERAL; break;
            default: return {};
        }
        // A width only where the field reads digits, and few enough of them to add up.
        if (!fits || (widthGiven && (defaultWidth(field) == 0 || width == 0 || width > 9)))
        {
            return {};
        }
        layout.m_steps.push_back(
            {field, static_cast<unsigned char>(field == Field::LITERAL ? '%' : widthGiven ? width : defaultWidth(field))});
    }
    if (!month || !day)
    {
        return {};
    }
    layout.m_hasTime = hour || minute || second;
    const auto& steps = layout.m_steps;
    layout.m_usualSyslog = steps.size() == 5 && steps[0].field == Field::MONTH_NAME && steps[1].field == Field::BLANK
                           && steps[2].field == Field::DAY && steps[2].value == 2 && steps[3].field == Field::BLANK
                           && steps[4].field == Field::TIME;
    return layout;
}

std::optional<size_t> readFast(const FastLayout& layout, std::string_view input, FastDate& fast)
{
    using Field = FastLayout::Field;
    Cursor in(input);
    int year = kNoYear;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    nanoseconds second {0};
    minutes offset {0};
    std::string_view zone;
    bool read = !layout.m_steps.empty();
    auto step = layout.m_steps.begin();
    if (layout.m_usualSyslog && in.usualSyslog(month, day, hour, minute, second))
    {
        step = layout.m_steps.end();
    }
    for (; read && step != layout.m_steps.end(); ++step)
    {
        switch (step->field)
        {
            case Field::LITERAL: read = in.literal(static_cast<char>(step->value)); break;
            case Field::BLANK: read = in.blank(); break;
            case Field::YEAR: read = in.digits(1, step->value, year); break;
            case Field::MONTH: read = in.digits(1, step->value, month); break;
            case Field::MONTH_NAME: read = in.month(month); break;
            case Field::DAY: read = in.digits(1, step->value, day); break;
            case Field::HOUR: read = in.digits(1, step->value, hour); break;
            case Field::MINUTE: read = in.digits(1, step->value, minute); break;
            case Field::SECONDS: read = in.seconds(step->value, second); break;
            case Field::TIME: read = in.time(hour, minute, second); break;
            case Field::DATE: read = in.date(year, month, day); break;
            case Field::HOUR_MINUTE: read = in.digits(1, 2, hour) && in.literal(':') && in.digits(1, 2, minute); break;
            case Field::OFFSET: read = in.offset(true, offset); break;
            case Field::OFFSET_COLON: read = in.offset(false, offset); break;
            case Field::ZONE: read = in.zone(zone); break;
        }
    }
    // With minutes and seconds in range, the time of day is possible when its
    // hours are: checked on the numbers, before the sum could carry any over.
    if (!read || minute > 59 || second >= minutes {1} || hour > 23)
    {
        return std::nullopt;
    }
    fast.ymd = date::year {year} / month / day;
    if (!isPossibleDay(fast.ymd))
    {
        return std::nullopt;
    }
    fast.sinceMidnight = hours {hour} + minutes {minute} + second;
    fast.hasTime = layout.m_hasTime;
    fast.zone = zone;
    fast.offset = offset;
    return in.position();
}

std::optional<size_t> readUsualSyslog(const FastLayout& layout, std::string_view input, YearlessClock& read)
{
    static constexpr std::array<int, 12> kMonthDays {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Cursor in(input);
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    nanoseconds second {0};
    // The checks readFast() makes, on the numbers: a month the name gave, a day it has in some year.
    if (!layout.m_usualSyslog || !in.usualSyslog(month, day, hour, minute, second) || hour > 23 || minute > 59
        || second >= minutes {1} || day < 1 || day > kMonthDays[static_cast<size_t>(month - 1)])
    {
        return std::nullopt;
    }
    read = {static_cast<unsigned>(month),
            static_cast<unsigned>(day),
            static_cast<int32_t>(((hour * 60 + minute) * 60 + duration_cast<seconds>(second).count()) * 1000)};
    return in.position();
}

std::optional<size_t> readFast(const FastLayout& layout, std::string_view input, DateToken& token)
{
    FastDate fast;
    const auto consumed = readFast(layout, input, fast);
    if (consumed)
    {
        token = DateToken {};
        token.fields.ymd = fast.ymd;
        token.fields.tod = date::hh_mm_ss<nanoseconds> {fast.sinceMidnight};
        token.fields.has_tod = fast.hasTime;
        token.zone = fast.zone;
        token.offset = fast.offset;
    }
    return consumed;
}
} // namespace hlp::parsers
