#pragma once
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
} // namespace hlp
