// Expands a channel's file pattern for a time and counter, and recognises the channel's
// own files and archives by a pattern made from it.
#include "fileNaming.hpp"

#include <array>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace streamlog
{
namespace
{
// Turns a channel's pattern into file names, and turns the same pattern into one regular
// expression that recognises those names later. The expression is built once at construction and
// shared by copies of the object. The two sides must stay in step: a placeholder or suffix that is
// added or formatted differently in one has to change in the other, or the channel no longer knows
// its own files.
constexpr std::array<const char*, 12> MONTHS {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::string MONTH_ALTERNATIVES = "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)";

// The search resumes behind the inserted value, so a value that contains the placeholder cannot
// cause an endless loop.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    {
        text.replace(at, placeholder.size(), value);
    }
}

std::string escapeRegex(std::string_view text)
{
    std::string escaped;
    for (const char c : text)
    {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
        {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Placeholders in the order they are expanded, with what each expands to in a match.
struct Placeholder
{
    std::string_view text;
    std::string regex;
};

// Walks the pattern once from left to right, taking a placeholder where one starts and otherwise
// one escaped character. Pattern "${name}-${DD}", channel "alerts" and extension "json" without a
// counter give "alerts-[0-9]{2}(-[0-9]+)?\.json(\.gz)?".
std::regex producedNames(const std::string& pattern,
                         const std::string& channelName,
                         const std::string& extension,
                         bool useCounter)
{
    // The year modulo 100 is written without padding, so 2005 gives "5": "${YY}" must accept one
    // digit as well as two.
    const std::array<Placeholder, 8> placeholders {{{"${YYYY}", "[0-9]+"},
                                                    {"${YY}", "[0-9]{1,2}"},
                                                    {"${MM}", "[0-9]{2}"},
                                                    {"${DD}", "[0-9]{2}"},
                                                    {"${HH}", "[0-9]{2}"},
                                                    {"${MMM}", MONTH_ALTERNATIVES},
                                                    {"${name}", escapeRegex(channelName)},
                                                    {"${counter}", "[0-9]+"}}};
    std::string expression;
    std::size_t at = 0;
    while (at < pattern.size())
    {
        bool matched = false;
        for (const auto& placeholder : placeholders)
        {
            // generate leaves "${counter}" as it stands in this case, so here it is matched as
            // literal text.
            if (placeholder.text == "${counter}" && !useCounter)
            {
                continue;
            }
            if (pattern.compare(at, placeholder.text.size(), placeholder.text) == 0)
            {
                expression += placeholder.regex;
                at += placeholder.text.size();
                matched = true;
                break;
            }
        }
        if (!matched)
        {
            expression += escapeRegex(std::string_view(pattern).substr(at, 1));
            ++at;
        }
    }
    if (!useCounter)
    {
        // Accepts the "-n" that withSuffix puts before the extension.
        expression += "(-[0-9]+)?";
    }
    expression += "\\." + escapeRegex(extension) + "(\\.gz)?";
    return std::regex(expression, std::regex::ECMAScript | std::regex::optimize);
}
} // namespace

// The expression is made from the members, not from the moved-out parameters, so m_produced must
// stay declared after them.
FileNaming::FileNaming(std::string pattern, std::string channelName, std::string extension, bool useCounter)
    : m_pattern(std::move(pattern))
    , m_channelName(std::move(channelName))
    , m_extension(std::move(extension))
    , m_useCounter(useCounter)
    , m_produced(std::make_shared<const std::regex>(producedNames(m_pattern, m_channelName, m_extension, useCounter)))
{
}

std::filesystem::path FileNaming::generate(std::chrono::system_clock::time_point time, uint64_t counter) const
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    if (localtime_r(&seconds, &local) == nullptr)
    {
        throw std::runtime_error("Error remplacing placeholders: localtime failed");
    }
    // tm_year counts from 1900 and tm_mon from 0, hence the additions here and for the month
    // number; the month name uses tm_mon directly as its index.
    const int year = local.tm_year + 1900;
    std::string name = m_pattern;
    replaceAll(name, "${YYYY}", std::to_string(year));
    replaceAll(name, "${YY}", std::to_string(year % 100));
    replaceAll(name, "${MM}", fmt::format("{:02}", local.tm_mon + 1));
    replaceAll(name, "${DD}", fmt::format("{:02}", local.tm_mday));
    replaceAll(name, "${HH}", fmt::format("{:02}", local.tm_hour));
    replaceAll(name, "${MMM}", MONTHS.at(static_cast<std::size_t>(local.tm_mon)));
    replaceAll(name, "${name}", m_channelName);
    if (m_useCounter)
    {
        replaceAll(name, "${counter}", std::to_string(counter));
    }
    return name + "." + m_extension;
}

// Cuts the extension and its dot, then puts the number between: "a-07.json" with 2 gives
// "a-07-2.json". The name must end in this channel's extension, because the cut goes by length
// alone.
std::filesystem::path FileNaming::withSuffix(const std::filesystem::path& file, uint64_t n) const
{
    auto name = file.filename().string();
    name.resize(name.size() - m_extension.size() - 1);
    return file.parent_path() / fmt::format("{}-{}.{}", name, n, m_extension);
}

bool FileNaming::isVariant(const std::filesystem::path& file, const std::filesystem::path& base) const
{
    if (file == base)
    {
        return true;
    }
    if (file.parent_path() != base.parent_path())
    {
        return false;
    }
    const auto baseName = base.filename().string();
    // For base "a.json" the stem is "a-" and the tail ".json"; "a-2.json" then leaves "2", while
    // "a-2.json.gz" fails on the tail.
    const auto stem = baseName.substr(0, baseName.size() - m_extension.size() - 1) + "-";
    const auto tail = "." + m_extension;
    const auto name = file.filename().string();
    // The size test comes first: it demands at least one character between stem and tail, so
    // "a-.json" is no variant and the subtractions below cannot wrap.
    if (name.size() <= stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0
        || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    {
        return false;
    }
    const auto digits = name.substr(stem.size(), name.size() - stem.size() - tail.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

bool FileNaming::produces(const std::filesystem::path& relative) const
{
    // The whole relative path must match, folders included, with "/" as separator just as in the
    // pattern.
    return std::regex_match(relative.generic_string(), *m_produced);
}
} // namespace streamlog
