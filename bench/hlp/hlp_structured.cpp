// Field parsers that read structure (dates, key-value lists, CSV, JSON, XML,
// URLs): the syntax phase alone and match plus conversion and write.
#include <benchmark/benchmark.h>

#include <hlp/parsers/date.hpp>
#include <hlp/parsers/dsv.hpp>
#include <hlp/parsers/json.hpp>
#include <hlp/parsers/kv.hpp>
#include <hlp/parsers/uri.hpp>
#include <hlp/parsers/xml.hpp>

#include "fieldBench.hpp"

namespace
{
using fieldbench::field;

// Called from inside each benchmark, so a parser is built only when its kind is run. The number is
// also the index into FIELDS and LABELS.
hlp::parser::Parser parserFor(int kind)
{
    using namespace hlp::parsers;
    switch (kind)
    {
        case 0: return getDateParser(field("/@timestamp", {}, {"ISO8601"}));
        // The zone is given by name, as in Europe/Madrid, and not as an offset like the +01:00 of
        // the kind before.
        case 1: return getDateParser(field("/@timestamp", {}, {"%F %T %Z"}));
        // In the input, these options are the sign between key and value, the space between pairs,
        // the quote around "john smith" and the backslash before an inner quote.
        case 2: return getKVParser(field("/kv", {}, {"=", " ", "\"", "\\"}));
        // There is one name for each of the five columns of the input line, in the same order.
        case 3: return getCSVParser(field("/csv", {""}, {"time", "user", "action", "path", "bytes"}));
        case 4: return getJSONParser(field("/json"));
        case 5: return getXMLParser(field("/xml", {""}, {"windows"}));
        case 6: return getUriParser(field("/url", {""}));
        case 7:
        // The second option names the locale for the day and month names: the input has "mar." and
        // "mars" where an English date would have Tue and Mar.
        default: return getDateParser(field("/@timestamp", {}, {"%a %d %b %Y %T", "fr_FR.UTF-8"}));
    }
}

// The eight entries follow the kinds 0 to 7. The two XML literals have no comma between them and
// so form one entry; a comma there would shift all that follow.
const char* const FIELDS[] = {
    "2024-03-05T07:08:09.250+01:00",
    "2024-03-05 07:08:09 Europe/Madrid",
    R"(src=10.0.0.1 dst=10.0.0.2 user="john smith" action=allow bytes=5123 msg="say \"hi\"")",
    R"(2024-03-05T07:08:09Z,alice,read,"C:\Users\alice\doc.txt",5123)",
    R"({"user":{"name":"alice","id":42},"tags":["a","b"],"ok":true,"ratio":0.25})",
    (R"(<Event><System><EventID>4624</EventID></System><EventData><Data Name="User">bob</Data>)"
     R"(<Data Name="LogonType">2</Data></EventData></Event>)"),
    "https://user@example.com:8443/api/v1/items?id=42&sort=asc#top",
    "mar. 05 mars 2024 07:08:09",
};
const char* const LABELS[] = {"date_iso8601", "date_zone", "kv", "csv", "json", "xml_windows", "uri", "date_locale"};

// Its initializer registers both benchmarks for each kind before main runs.
[[maybe_unused]] const int FIELD_BENCHMARKS = fieldbench::registerFieldBenchmarks(parserFor, FIELDS, LABELS);
} // namespace

BENCHMARK_MAIN();
