// The rules of the pattern grammar and their failure messages, with the group depth limit.
#include <logpar/grammar.hpp>

#include <memory>
#include <optional>

#include <fmt/format.h>

namespace hlp::logpar::parser
{
namespace
{
// Written as explicit ranges so that the answer does not depend on the locale and bytes above 127
// are simply not letters.
bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string join(std::list<char>&& chars)
{
    return std::string(chars.begin(), chars.end());
}

Nodes concat(std::list<Nodes>&& parts)
{
    Nodes nodes;
    for (auto& part : parts)
    {
        // Splicing moves the list elements over without copying their subtrees, and leaves each
        // part empty.
        nodes.splice(nodes.end(), part);
    }
    return nodes;
}

template<typename T>
Nodes single(T&& value)
{
    Nodes nodes;
    nodes.emplace_back(std::forward<T>(value));
    return nodes;
}

template<typename T>
ParserInfo toInfo(T&& value)
{
    return ParserInfo {std::forward<T>(value)};
}

std::optional<char> charAt(std::string_view text, std::size_t pos)
{
    return pos < text.size() ? std::optional<char>(text[pos]) : std::nullopt;
}

// A failed character is the common case of a grammar that tries
// alternatives: its text is made only when a report reads it.
std::string expectedOneOf(std::string_view set, std::optional<char> found)
{
    return found ? fmt::format("Expected one of '{}', found '{}'", set, *found)
                 : fmt::format("Expected one of '{}', found EOF", set);
}

std::string expectedNotOneOf(std::string_view set, std::optional<char> found)
{
    return found ? fmt::format("Expected not one of '{}', found '{}'", set, *found)
                 : fmt::format("Expected not one of '{}', found EOF", set);
}

// The set goes unused, but the parameter keeps the signature the other message functions have.
std::string expectedAlphanumeric(std::string_view, std::optional<char> found)
{
    return found ? fmt::format("Expected alphanumeric, found '{}'", *found) : "Expected alphanumeric, found EOF";
}

// A failure at pos carrying only the message of what failed inside.
template<typename T, typename U>
parsec::Result<T> failAt(const parsec::Result<U>& inner, std::size_t pos)
{
    const auto& message = inner.trace().message;
    // The trace may hold no message, so an empty one takes its place. The position becomes that of
    // the whole construct, not the byte where the inner rule stopped.
    return parsec::makeError<T>(message ? message : parsec::Message(std::string()), pos);
}

// Reads one group, calling itself for groups inside it. The level starts at 1 in pGroup and grows
// by one per nested group.
parsec::Result<Group> pG(std::string_view text, std::size_t pos, uint64_t level, uint64_t maxGroupRecursion)
{
    auto opening = (pChar("(") & pChar("?"))(text, pos);
    if (opening.failure())
    {
        return failAt<Group>(opening, pos);
    }
    // Checked only after "(?" was read, so other text at this depth fails with the ordinary
    // message. With a limit of 1, the second nested opening arrives with level 2 and stops here.
    if (level > maxGroupRecursion)
    {
        return parsec::makeError<Group>("Max group recursion level reached", pos);
    }

    // The recursion sits inside a closure, so a deeper level is entered only when the text is
    // tried there.
    const parsec::Parser<Group> nested = [level, maxGroupRecursion](std::string_view t, std::size_t p)
    {
        return pG(t, p, level + 1, maxGroupRecursion);
    };
    // At least one part is needed, so "(?)" fails. An unescaped parenthesis is no literal byte,
    // which leaves "(" to the nested rule and ends the content at ")".
    const auto content = parsec::fmap(concat, parsec::many1(pExpr() | parsec::fmap(single<Group>, nested)));
    auto children = content(text, opening.index());
    if (children.failure())
    {
        return failAt<Group>(children, pos);
    }
    auto closing = pChar(")")(text, children.index());
    if (closing.failure())
    {
        return failAt<Group>(closing, pos);
    }
    return parsec::makeSuccess<Group>(Group {children.popValue()}, closing.index());
}
} // namespace

parsec::Parser<char> pChar(std::string set)
{
    // The set is held by a shared pointer: copies of the parser share it, and a failure message
    // can refer to it when its text is made later.
    return [set = std::make_shared<const std::string>(std::move(set))](std::string_view text,
                                                                       std::size_t pos) -> parsec::Result<char>
    {
        // The end of the text is tested first, as text[pos] must not be read there.
        if (pos >= text.size() || set->find(text[pos]) == std::string::npos)
        {
            return parsec::makeError<char>(parsec::Message(expectedOneOf, set, charAt(text, pos)), pos);
        }
        return parsec::makeSuccess<char>(text[pos], pos + 1);
    };
}

parsec::Parser<char> pNotChar(std::string set)
{
    return [set = std::make_shared<const std::string>(std::move(set))](std::string_view text,
                                                                       std::size_t pos) -> parsec::Result<char>
    {
        // The end of the text fails here too, which is what stops a repetition of this rule.
        if (pos >= text.size() || set->find(text[pos]) != std::string::npos)
        {
            return parsec::makeError<char>(parsec::Message(expectedNotOneOf, set, charAt(text, pos)), pos);
        }
        return parsec::makeSuccess<char>(text[pos], pos + 1);
    };
}

parsec::Parser<char> pCharAlphaNum(std::string extra)
{
    return [extra = std::make_shared<const std::string>(std::move(extra))](std::string_view text,
                                                                           std::size_t pos) -> parsec::Result<char>
    {
        if (pos >= text.size() || (!isAsciiAlnum(text[pos]) && extra->find(text[pos]) == std::string::npos))
        {
            return parsec::makeError<char>(parsec::Message(expectedAlphanumeric, extra, charAt(text, pos)), pos);
        }
        return parsec::makeSuccess<char>(text[pos], pos + 1);
    };
}

parsec::Parser<char> pEscapedChar(std::string specials, char escape)
{
    // With specials "/>" and a backslash as escape, backslash and "/" yield "/", while a backslash
    // before "n" or at the end of the text fails.
    return pChar(std::string(1, escape)) >> pChar(specials + escape);
}

parsec::Parser<std::string> pRawLiteral(std::string specials, char escape)
{
    // The escape byte is excluded from the ordinary ones, so it can only be read as part of an
    // escape. With specials "/>", the text a\/b/c yields "a/b" and stops at the second slash.
    return parsec::fmap(join, parsec::many(pNotChar(specials + escape) | pEscapedChar(specials, escape)));
}

parsec::Parser<std::string> pRawLiteral1(std::string specials, char escape)
{
    return parsec::fmap(join, parsec::many1(pNotChar(specials + escape) | pEscapedChar(specials, escape)));
}

parsec::Parser<FieldName> pFieldName()
{
    // A dot cannot come first and "~" can come only first. The rest may be empty, so "~" alone is
    // a name.
    const auto name = parsec::fmap(
        [](std::tuple<char, std::list<char>>&& parts)
        {
            auto& [first, rest] = parts;
            rest.push_front(first);
            return join(std::move(rest));
        },
        pCharAlphaNum("_@#~") & parsec::many(pCharAlphaNum("_@#.")));
    return parsec::fmap([](std::string&& value) { return FieldName {std::move(value)}; }, name);
}

parsec::Parser<std::list<std::string>> pFieldArgs()
{
    // Each slash opens one argument, even an empty one: "/a//b" gives {"a", "", "b"}.
    return parsec::many(pChar("/") >> pRawLiteral("/>", '\\'));
}

parsec::Parser<Field> pField()
{
    const auto body = parsec::fmap(
        [](std::tuple<std::tuple<char, FieldName>, std::list<std::string>>&& parts)
        {
            auto& [head, args] = parts;
            auto& [marker, name] = head;
            // The marker is a char whether or not one was written, so it is compared with "?"
            // instead of tested for presence.
            return Field {std::move(name), std::move(args), marker == '?'};
        },
        (parsec::opt(pChar("?")) & pFieldName()) & pFieldArgs());
    return pChar("<") >> body << pChar(">");
}

parsec::Parser<Choice> pChoice()
{
    const auto pair = (pField() << pChar("?")) & pField();
    return [pair](std::string_view text, std::size_t pos) -> parsec::Result<Choice>
    {
        auto result = pair(text, pos);
        if (result.failure())
        {
            return failAt<Choice>(result, pos);
        }
        const auto end = result.index();
        auto [left, right] = result.popValue();
        // Failing here makes pExpr try the first field by itself. The "?" after it then fits no
        // rule, so a pattern with an optional field in a choice is rejected as a whole.
        for (const Field* field : {&left, &right})
        {
            if (field->optional)
            {
                return parsec::makeError<Choice>(
                    fmt::format("Expected field, found optional field '{}'", field->name.value), pos);
            }
        }
        return parsec::makeSuccess<Choice>(Choice {std::move(left), std::move(right)}, end);
    };
}

parsec::Parser<Literal> pLiteral()
{
    // These four bytes need a backslash in a literal; "/" and ">" are special only inside a field.
    return parsec::fmap([](std::string&& value) { return Literal {std::move(value)}; },
                        pRawLiteral1("<?()", '\\'));
}

parsec::Parser<Nodes> pExpr()
{
    // The choice must be tried before the field: a field alone would match its first half and
    // leave a "?" that no rule accepts.
    const auto item = parsec::fmap(toInfo<Choice>, pChoice()) | parsec::fmap(toInfo<Field>, pField())
                      | parsec::fmap(toInfo<Literal>, pLiteral());
    return parsec::many1(item);
}

parsec::Parser<Group> pGroup(uint64_t maxGroupRecursion)
{
    return [maxGroupRecursion](std::string_view text, std::size_t pos)
    {
        return pG(text, pos, 1, maxGroupRecursion);
    };
}

parsec::Parser<Nodes> pLogpar(uint64_t maxGroupRecursion)
{
    // Needs at least one part, so an empty expression is an error.
    const auto parts = parsec::many1(pExpr() | parsec::fmap(single<Group>, pGroup(maxGroupRecursion)));
    // The repetition ends without error at the first text it cannot read; the end check turns such
    // a rest, for example a stray ")", into a failure.
    return parsec::fmap(concat, parts) << pEof<Nodes>();
}
} // namespace hlp::logpar::parser
