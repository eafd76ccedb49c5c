// The date field parser: layouts by name, formats, a sample date, locales.
#include <chrono>

#include <hlp/parsers/date.hpp>

#include "fieldFuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Dates without a year are placed against a fixed now, so runs repeat.
    const auto factory = [](const hlp::Params& params)
    {
        return hlp::parsers::getDateParserWithClock(
            params, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
    };
    static const auto parsers = fuzzhlp::build(factory,
                                               {{{"ISO8601"}},
                                                {{"%F %T %Z"}},
                                                {{"SYSLOG"}, {" ", ""}},
                                                {{"HTTPDATE"}},
                                                {{"RFC1123"}},
                                                {{"%d %B %Y", "fr_FR.UTF-8"}},
                                                {{"%a %b %d %T %Y", "de_DE.UTF-8"}},
                                                {{"2021-03-04T05:06:07.123+01:00"}},
                                                {{"%FT%T%Ez"}},
                                                {{"POSTGRES"}}});
    return fuzzhlp::run(parsers, data, size);
}
