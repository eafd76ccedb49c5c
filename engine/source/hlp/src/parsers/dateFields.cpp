// Reads date fields through the date library's stream parser, first failing texts whose
// seconds or offsets would overflow its arithmetic; also the lead of a format before a directive.
#include <hlp/dateFields.hpp>

#include <string_view>

namespace hlp
{
namespace
{
using namespace std::chrono;

// Seconds as the library reads them: a floating count cannot overflow, and at
// nanosecond precision the field keeps its default width of twelve characters.
using ReadSeconds = duration<long double, std::nano>;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t digitsAt(std::string_view text, size_t at)
{
    size_t count = 0;
    while (at + count < text.size() && isDigit(text[at + count]))
    {
        ++count;
    }
    return count;
}

// Whole seconds of this many digits overflow the library's seconds.
constexpr unsigned kLongSeconds = 19;

// Calls visit(start, offset, digits) for each directive of format that the
// library computes with beyond its types on some text: an offset ("%z",
// "%Ez", "%Oz"), with the fewest hour digits it takes, and seconds wide
// enough for long seconds ("%<w>S"), with their width.
template<typename Visit>
void forEachRiskyField(const std::string& format, Visit&& visit)
{
    forEachDateDirective(format,
                         [&](const DateDirective& directive)
                         {
                             if (directive.letter == 'z')
                             {
                                 visit(directive.start, true, directive.modified ? 1u : 2u);
                             }
                             else if (directive.letter == 'S' && !directive.modified && directive.width >= kLongSeconds)
                             {
                                 visit(directive.start, false, directive.width);
                             }
                         });
}

// Whether the field at text's position at trips the library: a "-" of an
// offset without the hours after it, which makes it negate its "no offset"
// value (the least minutes), or whole seconds of a minute or more, which the
// read fails anyway, and which from nineteen digits on overflow.
bool tripsField(std::string_view text, size_t at, bool offset, unsigned digits)
{
    if (offset)
    {
        return at < text.size() && text[at] == '-' && digitsAt(text, at + 1) < digits;
    }
    unsigned whole = 0;
    for (size_t n = 0; n < digits && at + n < text.size() && isDigit(text[at + n]) && whole < 60; ++n)
    {
        whole = whole * 10 + static_cast<unsigned>(text[at + n] - '0');
    }
    return whole >= 60;
}

// False when a field of format would trip the library on the stream's text,
// or when the read fails before such a field. Only a text with a "-" not
// followed by two digits, or with a run of long seconds, is read again up to
// each such field to tell.
bool readsWithinTypes(std::istringstream& stream, const std::string& format)
{
    bool hasOffset = false;
    bool hasLongSeconds = false;
    forEachRiskyField(format, [&](size_t, bool offset, unsigned) { (offset ? hasOffset : hasLongSeconds) = true; });
    if (!hasOffset && !hasLongSeconds)
    {
        return true;
    }
    const std::string_view text = stream.rdbuf()->view();
    bool bareSign = false;
    bool longRun = false;
    for (size_t at = 0; at < text.size();)
    {
        if (const size_t run = digitsAt(text, at))
        {
            longRun = longRun || (hasLongSeconds && run >= kLongSeconds);
            at += run;
            continue;
        }
        bareSign = bareSign || (hasOffset && text[at] == '-' && digitsAt(text, at + 1) < 2);
        ++at;
    }
    if (!bareSign && !longRun)
    {
        return true;
    }
    bool safe = true;
    forEachRiskyField(format,
                      [&](size_t start, bool offset, unsigned digits)
                      {
                          if (!safe || !(offset ? bareSign : longRun))
                          {
                              return;
                          }
                          stream.clear();
                          stream.seekg(0);
                          date::fields<ReadSeconds> scratch;
                          date::from_stream(stream, dateFormatLead(format, start).c_str(), scratch);
                          safe = !stream.fail()
                                 && (stream.eof()
                                     || !tripsField(text, static_cast<size_t>(stream.tellg()), offset, digits));
                      });
    stream.clear();
    stream.seekg(0);
    return safe;
}
} // namespace

void readDateFields(std::istringstream& stream,
                    const std::string& format,
                    date::fields<nanoseconds>& fields,
                    std::string* zone,
                    minutes* offset)
{
    if (!readsWithinTypes(stream, format))
    {
        stream.setstate(std::ios::failbit);
        return;
    }
    date::fields<ReadSeconds> read;
    date::from_stream(stream, format.c_str(), read, zone, offset);
    if (stream.fail())
    {
        return;
    }
    fields = date::fields<nanoseconds> {};
    fields.ymd = read.ymd;
    fields.wd = read.wd;
    fields.has_tod = read.has_tod;
    if (!read.has_tod)
    {
        return;
    }
    const auto& tod = read.tod;
    // Rounded as the library rounds seconds it reads at nanosecond precision.
    const auto second = tod.seconds() < minutes {1} ? round<nanoseconds>(tod.seconds() + tod.subseconds()) : minutes {1};
    if (tod.minutes() >= hours {1} || second >= minutes {1})
    {
        stream.setstate(std::ios::failbit);
        return;
    }
    fields.tod = date::hh_mm_ss<nanoseconds> {tod.hours() + tod.minutes() + second};
}

std::string dateFormatLead(const std::string& format, size_t start)
{
    std::string lead;
    for (size_t i = 0; i < start; ++i)
    {
        lead += format[i];
        if (format[i] != '%')
        {
            continue;
        }
        for (++i; i < start && (isDigit(format[i]) || format[i] == 'E' || format[i] == 'O'); ++i)
        {
            lead += format[i];
        }
        if (i < start)
        {
            lead += format[i] == 'I' ? 'H' : format[i];
        }
    }
    return lead;
}
} // namespace hlp
