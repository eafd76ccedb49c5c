// The named date layouts of the date parser, in the order a sample date is tried.
#pragma once
#include <array>
#include <string_view>

namespace hlp
{
struct DateFormat
{
    std::string_view format;
    std::string_view name;
};

// Named layouts of the date parser, in the order a sample date is tried against them.
inline constexpr std::array<DateFormat, 16> DATE_FORMATS {{
    {"%a %b %d %T %Y", "ANSIC"},
    {"%a %b %d %T %Z %Y", "UnixDate"},
    {"%a %b %d %T %z %Y", "RubyDate"},
    {"%d %b %y %R %Z", "RFC822"},
    {"%d %b %y %R %z", "RFC822Z"},
    {"%A, %d-%b-%y %T %Z", "RFC850"},
    {"%a, %d %b %Y %T %Z", "RFC1123"},
    {"%a, %d %b %Y %T %z", "RFC1123Z"},
    {"%FT%TZ%Ez", "RFC3339"},
    {"%b %d %R:%6S %Z", "RFC3164"},
    {"%b %d %T", "SYSLOG"},
    {"%FT%T%Ez", "ISO8601"},
    {"%FT%TZ", "ISO8601Z"},
    {"%d/%b/%Y:%T %z", "HTTPDATE"},
    {"%Y/%m/%d %T", "NGINX_ERROR"},
    {"%F %H:%M:%6S %Z", "POSTGRES"},
}};
} // namespace hlp
