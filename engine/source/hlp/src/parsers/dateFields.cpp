// The library's stream parser trips a false maybe-uninitialized report when inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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

// Calls visit(start, hourDigits) for each offset directive of format ("%z",
// "%Ez", "%Oz"): where it starts and the fewest hour digits it takes.
template<typename Visit>
void forEachOffsetField(const std::string& format, Visit&& visit)
{
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
        {
            continue;
        }
        const size_t start = i++;
        while (i < format.size() && isDigit(format[i]))
        {
            ++i;
        }
        const bool modified = i < format.size() && (format[i] == 'E' || format[i] == 'O');
        if (modified)
        {
            ++i;
        }
        if (i < format.size() && format[i] == 'z')
        {
            visit(start, modified ? 1u : 2u);
        }
    }
}

// The library negates its "no offset" value, the least minutes, when an
// offset field meets a "-" without the hours after it; the read fails there
// anyway. False when the text would do so, or when the read fails before
// such a field. Only a text with a "-" not followed by two digits is read
// again up to each field to tell.
bool offsetSignsHaveHours(std::istringstream& stream, const std::string& format)
{
    const std::string_view text = stream.rdbuf()->view();
    bool bareSign = false;
    for (size_t at = text.find('-'); at != std::string_view::npos && !bareSign; at = text.find('-', at + 1))
    {
        bareSign = digitsAt(text, at + 1) < 2;
    }
    if (!bareSign)
    {
        return true;
    }
    bool safe = true;
    forEachOffsetField(format,
                       [&](size_t start, unsigned hourDigits)
                       {
                           if (!safe)
                           {
                               return;
                           }
                           stream.clear();
                           stream.seekg(0);
                           date::fields<ReadSeconds> scratch;
                           date::from_stream(stream, dateFormatLead(format, start).c_str(), scratch);
                           if (stream.fail())
                           {
                               safe = false;
                           }
                           else if (!stream.eof())
                           {
                               const auto at = static_cast<size_t>(stream.tellg());
                               safe = at >= text.size() || text[at] != '-' || digitsAt(text, at + 1) >= hourDigits;
                           }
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
    if (!offsetSignsHaveHours(stream, format))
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
