// Reads date fields from text by a format without the date library's overflows,
// and walks a format's directives, for the date parsers and conversions.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>

#include <date/date.h>

namespace hlp
{
// Reads the stream from its start as date::from_stream does, into nanosecond
// fields, without the library's arithmetic on values it failed to read or
// could not hold: seconds are read as a floating count and rounded here once
// they fit. A minute or second past its field ("05:75", "05:06:75"), which
// no reader takes, fails the read, as does a "-" at an offset without the
// hours after it. Failing sets the stream's failbit.
void readDateFields(std::istringstream& stream,
                    const std::string& format,
                    date::fields<std::chrono::nanoseconds>& fields,
                    std::string* zone = nullptr,
                    std::chrono::minutes* offset = nullptr);

// The part of format before its directive at start: the library reads a text
// with it as far as it reads it with the whole format. An hour of "%I" is
// read as "%H": without the "%p" that may follow, the library refuses it as
// ambiguous.
std::string dateFormatLead(const std::string& format, size_t start);

// A directive of a date format: where its "%" stands, its width (0 for none,
// at most 1000), whether an "E" or "O" modifies it, and its letter.
struct DateDirective
{
    size_t start;
    unsigned width;
    bool modified;
    char letter;
};

// Calls visit(directive) for each directive of format, "%%" included.
template<typename Visit>
void forEachDateDirective(const std::string& format, Visit&& visit)
{
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
        {
            continue;
        }
        DateDirective directive {i++, 0, false, '\0'};
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
        {
            directive.width = std::min(directive.width * 10 + static_cast<unsigned>(format[i] - '0'), 1000u);
        }
        directive.modified = i < format.size() && (format[i] == 'E' || format[i] == 'O');
        if (directive.modified)
        {
            ++i;
        }
        if (i == format.size())
        {
            return;
        }
        directive.letter = format[i];
        visit(directive);
    }
}
} // namespace hlp
