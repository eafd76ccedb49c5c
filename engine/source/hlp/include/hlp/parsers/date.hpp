// Declares the "date" field parser of log patterns, by format, layout name or sample date,
// and its variant with an injected clock for year-less dates.
#pragma once
#include <hlp/params.hpp>
#include <hlp/parser.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace hlp::parsers
{
// "date": options a format, a layout name of DATE_FORMATS or a sample date,
// and optionally a locale name; writes the instant in UTC as
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
parser::Parser getDateParser(const Params& params);
// The same with the clock that dates without a year are placed against (for
// tests); a distinct name keeps getDateParser usable as a ParserBuilder.
parser::Parser getDateParserWithClock(const Params& params, portald::common::SystemClock now);
} // namespace hlp::parsers
