// Guards of filter terms from their helpers' literal arguments, and the literals an RE2
// pattern requires, for the backend's dispatch.
#include "builders/termGuard.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace builder::builders
{
namespace
{
using Kind = base::TermGuard::Kind;

bool isMeta(char c)
{
    return std::string_view(R"(\.+*?()|[]{}^$)").find(c) != std::string_view::npos;
}

// The end of the class that begins at `at` (a '['), or npos when unclosed.
std::size_t classEnd(std::string_view pattern, std::size_t at)
{
    auto pos = at + 1;
    if (pos < pattern.size() && pattern[pos] == '^')
    {
        ++pos;
    }
    // A ']' first is one of the class's bytes.
    if (pos < pattern.size() && pattern[pos] == ']')
    {
        ++pos;
    }
    while (pos < pattern.size() && pattern[pos] != ']')
    {
        if (pattern[pos] == '\\')
        {
            ++pos;
        }
        else if (pattern[pos] == '[' && pos + 1 < pattern.size() && pattern[pos + 1] == ':')
        {
            // A named class, [:alpha:], inside the class.
            const auto close = pattern.find(":]", pos + 2);
            if (close == std::string_view::npos)
            {
                return std::string_view::npos;
            }
            pos = close + 1;
        }
        ++pos;
    }
    return pos < pattern.size() ? pos : std::string_view::npos;
}

// The end of the group that begins at `at` (a '('), or npos when unclosed.
std::size_t groupEnd(std::string_view pattern, std::size_t at)
{
    std::size_t depth = 0;
    for (auto pos = at; pos < pattern.size(); ++pos)
    {
        switch (pattern[pos])
        {
            case '\\': ++pos; break;
            case '[':
                pos = classEnd(pattern, pos);
                if (pos == std::string_view::npos)
                {
                    return pos;
                }
                break;
            case '(': ++depth; break;
            case ')':
                if (--depth == 0)
                {
                    return pos;
                }
                break;
            default: break;
        }
    }
    return std::string_view::npos;
}

// Past the repetition that begins at `at`, if one does, and whether it allows
// no copy of what it repeats; {n} and {n,m} are repetitions only when well formed.
std::pair<std::size_t, bool> repetition(std::string_view pattern, std::size_t at)
{
    if (at >= pattern.size())
    {
        return {at, false};
    }
    std::size_t end = at;
    bool none = false;
    switch (pattern[at])
    {
        case '*':
        case '?':
            end = at + 1;
            none = true;
            break;
        case '+': end = at + 1; break;
        case '{':
        {
            const auto close = pattern.find('}', at);
            const auto inner = close == std::string_view::npos ? std::string_view() : pattern.substr(at + 1, close - at - 1);
            const auto comma = inner.find(',');
            const auto low = inner.substr(0, comma);
            const auto high = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
            const auto digits = [](std::string_view text)
            { return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }); };
            if (low.empty() || !digits(low) || !digits(high))
            {
                return {at, false};
            }
            end = close + 1;
            none = low.find_first_not_of('0') == std::string_view::npos;
            break;
        }
        default: return {at, false};
    }
    // A lazy repetition takes as many copies at least.
    if (end < pattern.size() && pattern[end] == '?')
    {
        ++end;
    }
    return {end, none};
}

// A depth-0 alternation: then no literal is certain.
bool alternates(std::string_view pattern)
{
    for (std::size_t pos = 0; pos < pattern.size(); ++pos)
    {
        switch (pattern[pos])
        {
            case '\\': ++pos; break;
            case '[': pos = classEnd(pattern, pos); break;
            case '(': pos = groupEnd(pattern, pos); break;
            case '|': return true;
            default: break;
        }
        if (pos == std::string_view::npos)
        {
            return true;
        }
    }
    return false;
}

std::optional<std::string> textOf(const Value& value)
{
    if (const auto* plain = value.plainText())
    {
        return *plain;
    }
    if (const auto document = value.document())
    {
        return document->getString();
    }
    return std::nullopt;
}

std::shared_ptr<const base::TermGuard> make(Kind kind, const Reference& targetField, std::string text, double number = 0)
{
    return std::make_shared<const base::TermGuard>(base::TermGuard {kind, targetField.jsonPath(), std::move(text), number});
}

std::shared_ptr<const base::TermGuard> regexGuard(const Reference& targetField, const std::string& pattern)
{
    auto literal = requiredLiteral(pattern);
    if (literal.text.empty())
    {
        return make(Kind::MATCHES, targetField, pattern);
    }
    return make(literal.anchored ? Kind::STARTS_WITH : Kind::CONTAINS, targetField, std::move(literal.text));
}
} // namespace

RequiredLiteral requiredLiteral(std::string_view pattern)
{
    if (alternates(pattern))
    {
        return {};
    }
    std::size_t pos = 0;
    bool atStart = false;
    if (pattern.starts_with("^") || pattern.starts_with("\\A"))
    {
        pos = pattern[0] == '^' ? 1 : 2;
        atStart = true;
    }
    RequiredLiteral best;
    std::string run;
    const auto endRun = [&]
    {
        if (atStart && !run.empty())
        {
            // A prefix is worth more than any longer text inside.
            best = {run, true};
        }
        else if (!best.anchored && run.size() > best.text.size())
        {
            best = {run, false};
        }
        run.clear();
        atStart = false;
    };
    while (pos < pattern.size())
    {
        const char c = pattern[pos];
        std::optional<char> literal;
        std::size_t next = pos + 1;
        if (c == '\\' && pos + 1 < pattern.size())
        {
            const auto escaped = static_cast<unsigned char>(pattern[pos + 1]);
            if (escaped < 0x80 && std::ispunct(escaped))
            {
                literal = pattern[pos + 1];
            }
            else if (std::string_view("dDwWsSbBzntrfv").find(static_cast<char>(escaped)) == std::string_view::npos)
            {
                // Escapes with a text of their own (\x41, \pL, \Q...\E, octal): not read here.
                break;
            }
            next = pos + 2;
        }
        else if (!isMeta(c) && static_cast<unsigned char>(c) < 0x80)
        {
            literal = c;
        }
        else if (c == '(')
        {
            // Flags set for the rest of the expression change what its bytes match.
            if (pattern.substr(pos).starts_with("(?") && pos + 2 < pattern.size() && pattern[pos + 2] != ':'
                && pattern[pos + 2] != 'P' && pattern[pos + 2] != '<')
            {
                const auto close = pattern.find_first_of(":)", pos);
                if (close == std::string_view::npos || pattern[close] == ')')
                {
                    break;
                }
            }
            next = groupEnd(pattern, pos);
            if (next == std::string_view::npos)
            {
                break;
            }
            ++next;
        }
        else if (c == '[')
        {
            next = classEnd(pattern, pos);
            if (next == std::string_view::npos)
            {
                break;
            }
            ++next;
        }
        const auto [after, none] = repetition(pattern, next);
        if (literal && !none)
        {
            run += *literal;
        }
        if (!literal || after != next)
        {
            endRun();
        }
        pos = after;
    }
    endRun();
    return best;
}

std::shared_ptr<const base::TermGuard>
helperGuard(const std::string& name, const Reference& targetField, const OpArgs& opArgs, HelperType type)
{
    if (type != HelperType::FILTER || opArgs.size() != 1 || !opArgs.front()->isValue())
    {
        return nullptr;
    }
    const auto& value = static_cast<const Value&>(*opArgs.front());

    // Compared as the helper compares, a number beyond a bound is at least as
    // far as a double: converting to double never reorders two numbers.
    static const std::pair<const char*, Kind> bounds[] = {{"number_gt", Kind::AT_LEAST},
                                                          {"number_gte", Kind::AT_LEAST},
                                                          {"number_lt", Kind::AT_MOST},
                                                          {"number_lte", Kind::AT_MOST},
                                                          {"number_eq", Kind::NUMBER_EQUALS}};
    for (const auto& [helper, kind] : bounds)
    {
        if (name == helper)
        {
            const auto document = value.document();
            const auto number = document ? document->getNumberAsDouble() : std::nullopt;
            return number ? make(kind, targetField, {}, *number) : nullptr;
        }
    }

    auto text = textOf(value);
    if (!text)
    {
        return nullptr;
    }
    if (name == "filter" || name == "string_eq")
    {
        return make(Kind::EQUALS, targetField, std::move(*text));
    }
    if (name == "starts_with")
    {
        return make(Kind::STARTS_WITH, targetField, std::move(*text));
    }
    // A field that ends with a text holds it.
    if ((name == "contains" || name == "ends_with") && !text->empty())
    {
        return make(Kind::CONTAINS, targetField, std::move(*text));
    }
    if (name == "regex_match")
    {
        return regexGuard(targetField, *text);
    }
    return nullptr;
}
} // namespace builder::builders
