// Weekday and month names of a named locale, matched case-folded in a date and rewritten
// to the C locale's names, so the readers can read dates of any locale.
#include "dateNames.hpp"

#include <algorithm>
#include <array>
#include <langinfo.h>
#include <locale.h>
#include <stdexcept>
#include <utility>
#include <wctype.h>

#include <fmt/format.h>

namespace hlp::parsers
{
namespace
{
// Full names, then abbreviations, as the C locale writes them and as nl_langinfo names them.
constexpr std::array<std::string_view, 14> kCWeekdays {"Sunday",
                                                       "Monday",
                                                       "Tuesday",
                                                       "Wednesday",
                                                       "Thursday",
                                                       "Friday",
                                                       "Saturday",
                                                       "Sun",
                                                       "Mon",
                                                       "Tue",
                                                       "Wed",
                                                       "Thu",
                                                       "Fri",
                                                       "Sat"};
// Entry i has to name the same day as entry i of kCWeekdays, since addNames pairs the two arrays
// by index alone.
constexpr std::array<nl_item, 14> kWeekdayItems {
    DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
// "May" stands twice, as full name and as abbreviation; both rewrite to the same text, so it does
// not matter which one matches.
constexpr std::array<std::string_view, 24> kCMonths {
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
    "December", "Jan",     "Feb",   "Mar",   "Apr", "May",  "Jun",  "Jul",    "Aug",       "Sep",     "Oct",
    "Nov",     "Dec"};
constexpr std::array<nl_item, 24> kMonthItems {MON_1,   MON_2,   MON_3,   MON_4,   MON_5,    MON_6,
                                               MON_7,   MON_8,   MON_9,   MON_10,  MON_11,   MON_12,
                                               ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5,  ABMON_6,
                                               ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};

// Bytes that are not UTF-8 are kept apart from every code point.
constexpr char32_t kRawByte = 0x110000;

// The code point at `pos` and its length in bytes.
std::pair<char32_t, size_t> decode(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
    {
        return {lead, 1};
    }
    size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        cp = lead & 0x1F;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        cp = lead & 0x0F;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        cp = lead & 0x07;
    }
    // A stray continuation byte, or a lead of 0xF8 and up, leaves length at 0; the second test
    // catches a sequence cut off by the end of the text. Both consume a single byte, so callers
    // still advance and pick up again at the next one.
    if (length == 0 || pos + length > text.size())
    {
        return {kRawByte + lead, 1};
    }
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
        {
            return {kRawByte + lead, 1};
        }
        // Each continuation byte adds six bits: for C3 A9, cp starts at 0x03 and becomes (0x03 <<
        // 6) | 0x29 = 0xE9, "é".
        cp = (cp << 6) | (next & 0x3F);
    }
    return {cp, length};
}

// Every byte of a multibyte character counts as part of a word, so a name cannot start right after
// an accented letter. Digits do not count, so in "12févr" a name may start at the "f".
bool isWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

struct LocaleDeleter
{
    void operator()(locale_t locale) const { freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// A name as matched: case-folded code points, and the C name it becomes (empty for a C name).
struct Name
{
    std::u32string folded;
    // Views a string literal of the C name tables, so it stays valid however the Name is moved.
    std::string_view cName;
};
} // namespace

// The locale handle must be set before addNames runs, because both reading the names and folding
// them go through it. After that the const methods only read this state.
struct LocaleDateNames::Impl
{
    LocaleHandle locale;
    // Indexed by DateName; the C names compete so that "Sat" is not read as "Sa" and a "t".
    std::array<std::vector<Name>, 2> names;
    // How many of them are the locale's own.
    size_t localeNames {0};

    char32_t fold(char32_t cp) const
    {
        // ASCII is folded by hand so that the C names fold alike in every locale; a Turkish one
        // may lower "I" to a dotless letter.
        if (cp < 0x80)
        {
            return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
        }
        // Markers of raw bytes are no characters, so they skip towlower_l and match only the same
        // raw byte.
        if (cp >= kRawByte)
        {
            return cp;
        }
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale.get()));
    }

    std::u32string folded(std::string_view text) const
    {
        std::u32string result;
        for (size_t pos = 0; pos < text.size();)
        {
            const auto [cp, length] = decode(text, pos);
            result.push_back(fold(cp));
            pos += length;
        }
        return result;
    }

    // Bytes of input at `pos` that spell `name`, 0 when it does not.
    size_t matchAt(std::string_view input, size_t pos, const std::u32string& name) const
    {
        // Compares code point by code point but counts bytes of input, as upper and lower case may
        // differ in encoded length. Nothing is asked of what follows the name, so a short name
        // also matches the start of a longer one; rewrite settles that by taking the longest.
        size_t end = pos;
        for (const auto expected : name)
        {
            if (end >= input.size())
            {
                return 0;
            }
            const auto [cp, length] = decode(input, end);
            if (fold(cp) != expected)
            {
                return 0;
            }
            end += length;
        }
        return end - pos;
    }

    // The locale's names of one kind that differ from the C names, then the C names unrewritten.
    template<size_t N>
    void addNames(DateName kind, const std::array<nl_item, N>& items, const std::array<std::string_view, N>& cNames)
    {
        std::vector<std::u32string> cFolded;
        for (const auto cName : cNames)
        {
            cFolded.push_back(folded(cName));
        }
        auto& list = names[static_cast<size_t>(kind)];
        auto addLocaleName = [&](std::u32string name, std::string_view cName)
        {
            // Compared with all C names of the kind, not just the one at the same index. A name
            // dropped here is still matched through the C entries added below.
            if (!name.empty() && std::find(cFolded.begin(), cFolded.end(), name) == cFolded.end())
            {
                list.push_back({std::move(name), cName});
            }
        };
        for (size_t i = 0; i < N; ++i)
        {
            // The text is folded into an own string at once, because a later nl_langinfo_l call
            // may overwrite what the pointer refers to.
            auto name = folded(nl_langinfo_l(items[i], locale.get()));
            // Abbreviations such as "févr." are also written without their dot.
            if (name.size() > 1 && name.back() == U'.')
            {
                // Both spellings are kept: with "févr." in the input the dotted one is longer and
                // wins, so no dot is left behind after the rewritten "Feb".
                addLocaleName(name.substr(0, name.size() - 1), cNames[i]);
            }
            addLocaleName(std::move(name), cNames[i]);
        }
        // Counted before the C names join the list; otherwise the total could never be 0 and
        // forLocale could not tell that there is nothing to rewrite.
        localeNames += list.size();
        for (size_t i = 0; i < N; ++i)
        {
            list.push_back({std::move(cFolded[i]), {}});
        }
    }
};

// Walks the format one directive at a time, past width and modifier to the letter: "%a, %d %b"
// gives Weekday, Month.
std::vector<DateName> nameFieldsOf(std::string_view format)
{
    std::vector<DateName> fields;
    for (size_t pos = 0; pos < format.size(); ++pos)
    {
        if (format[pos] != '%')
        {
            continue;
        }
        ++pos;
        while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9')
        {
            ++pos;
        }
        char modifier = '\0';
        if (pos < format.size() && (format[pos] == 'E' || format[pos] == 'O'))
        {
            modifier = format[pos++];
        }
        // A format that ends inside a directive, such as "%" or "%5", adds no field for it.
        if (pos >= format.size())
        {
            break;
        }
        // The library reads names only without a modifier; %c is "%a %b %e %T %Y".
        switch (format[pos])
        {
            case 'a':
            case 'A':
                if (modifier == '\0')
                {
                    fields.push_back(DateName::Weekday);
                }
                break;
            case 'b':
            case 'B':
            case 'h':
                if (modifier == '\0')
                {
                    fields.push_back(DateName::Month);
                }
                break;
            case 'c':
                if (modifier != 'O')
                {
                    fields.push_back(DateName::Weekday);
                    fields.push_back(DateName::Month);
                }
                break;
            // The letter is consumed even when it names no field, so the second "%" of "%%b" does
            // not open a directive and the "b" stays plain text.
            default: break;
        }
    }
    return fields;
}

// Relies on edits being in rising text order, as rewrite leaves them. With "12 févr. 2024"
// rewritten to "12 Feb 2024", the edit has inputPos 3, inputLen 6, textPos 3 and textLen 3, so
// position 7 maps to 7 - 6 + 3 + 6 = 10, the start of the year.
size_t RewrittenDate::toInput(size_t pos) const
{
    size_t result = pos;
    for (const auto& edit : edits)
    {
        if (pos < edit.textPos + edit.textLen)
        {
            // Inside a replaced name there is no exact counterpart, so the distance into it is
            // kept but capped at the end of the original name. At its very start, the result from
            // the edit before already holds.
            if (pos > edit.textPos)
            {
                return edit.inputPos + std::min(pos - edit.textPos, edit.inputLen);
            }
            break;
        }
        result = pos - (edit.textPos + edit.textLen) + edit.inputPos + edit.inputLen;
    }
    return result;
}

LocaleDateNames::LocaleDateNames(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
LocaleDateNames::~LocaleDateNames() = default;

std::shared_ptr<const LocaleDateNames> LocaleDateNames::forLocale(const std::string& locale)
{
    auto impl = std::make_unique<Impl>();
    // LC_TIME supplies the names and LC_CTYPE the case folding.
    impl->locale.reset(newlocale(LC_CTYPE_MASK | LC_TIME_MASK, locale.c_str(), static_cast<locale_t>(nullptr)));
    if (!impl->locale)
    {
        throw std::runtime_error(fmt::format("Can't build date parser, locale '{}' not found", locale));
    }
    impl->addNames(DateName::Weekday, kWeekdayItems, kCWeekdays);
    impl->addNames(DateName::Month, kMonthItems, kCMonths);
    if (impl->localeNames == 0)
    {
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const LocaleDateNames>(new LocaleDateNames(std::move(impl)));
}

// Looks for each field's name from cursor on, collecting edits in input order, then builds the
// text in a second pass. A field whose name is not found leaves cursor in place, and the next
// field searches from there.
std::optional<RewrittenDate> LocaleDateNames::rewrite(std::string_view input, const std::vector<DateName>& fields) const
{
    std::vector<RewrittenDate::Edit> edits;
    std::vector<std::string_view> replacements;
    size_t cursor = 0;
    for (const auto field : fields)
    {
        const auto& names = m_impl->names[static_cast<size_t>(field)];
        for (size_t pos = cursor; pos < input.size(); ++pos)
        {
            // Only the first letter of a word can start a name, so "mar" inside "Omar" is passed
            // over.
            if (!isWordByte(input[pos]) || (pos > 0 && isWordByte(input[pos - 1])))
            {
                continue;
            }
            const Name* best = nullptr;
            size_t bestLength = 0;
            for (const auto& name : names)
            {
                const auto length = m_impl->matchAt(input, pos, name.folded);
                // Strictly longer, so among equal lengths the earlier entry wins, and the locale's
                // own names come before the C ones.
                if (length > bestLength)
                {
                    best = &name;
                    bestLength = length;
                }
            }
            if (best == nullptr)
            {
                continue;
            }
            // A C name needs no edit but still moves cursor, so the next field does not match it
            // again.
            if (!best->cName.empty())
            {
                // The text position is not known yet; 0 holds its place until the text is built.
                edits.push_back({pos, bestLength, 0, best->cName.size()});
                replacements.push_back(best->cName);
            }
            cursor = pos + bestLength;
            break;
        }
    }
    if (edits.empty())
    {
        return std::nullopt;
    }
    RewrittenDate result;
    size_t from = 0;
    for (size_t i = 0; i < edits.size(); ++i)
    {
        auto& edit = edits[i];
        // Copies the untouched input between the previous name and this one. The edits do not
        // overlap, as each search began where the last name ended, so this length is never
        // negative.
        result.text.append(input.substr(from, edit.inputPos - from));
        edit.textPos = result.text.size();
        result.text.append(replacements[i]);
        from = edit.inputPos + edit.inputLen;
    }
    result.text.append(input.substr(from));
    result.edits = std::move(edits);
    return result;
}
} // namespace hlp::parsers
