// The name fields of a date format and the per-locale names the date parser rewrites
// into C locale names, with the map back to input positions.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hlp::parsers
{
// A name field of a date format.
enum class DateName
{
    Weekday,
    Month
};

// The name fields a date format reads, in order.
std::vector<DateName> nameFieldsOf(std::string_view format);

// An input with some names rewritten, and the way back to input positions.
struct RewrittenDate
{
    struct Edit
    {
        size_t inputPos;
        size_t inputLen;
        size_t textPos;
        size_t textLen;
    };
    std::string text;
    std::vector<Edit> edits;

    // The input position of a position in text.
    size_t toInput(size_t pos) const;
};

// The month and weekday names of a named locale. The date library reads the
// C names only, so an input written in the locale is rewritten to them.
class LocaleDateNames
{
public:
    // None when the locale writes the names as the C locale does; throws when
    // the platform has no such locale.
    static std::shared_ptr<const LocaleDateNames> forLocale(const std::string& locale);

    ~LocaleDateNames();
    LocaleDateNames(const LocaleDateNames&) = delete;
    LocaleDateNames& operator=(const LocaleDateNames&) = delete;

    // Rewrites, for each of `fields` in turn, the first name of that kind from
    // where the previous one ended; none when nothing is written in the locale.
    std::optional<RewrittenDate> rewrite(std::string_view input, const std::vector<DateName>& fields) const;

    struct Impl;

private:
    explicit LocaleDateNames(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
} // namespace hlp::parsers
