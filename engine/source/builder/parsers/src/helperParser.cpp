// The helper call parser: name, parentheses, separators and bounded failure reports.
#include <builder/parsers/helperParsers.hpp>

#include <iterator>
#include <tuple>

#include <builder/parsers/argParsers.hpp>
#include <parsec/combinators.hpp>

#include "chars.hpp"

namespace builder::builders::parsers
{
using parsec::makeError;
using parsec::makeSuccess;
using Text = parsec::Parser<std::string>;
using Args = parsec::Values<ArgPtr>;

namespace
{
// White space skipped before a punctuation character, stopping at the last
// character of the input.
std::size_t skipSpaceBefore(std::string_view text, std::size_t pos)
{
    // The loop tests pos + 1, so it never steps past the last character: with "f(a  " the scan
    // from 3 stops at 4, and the caller's failure points at a real character instead of the end.
    // Written as an addition, the test also holds for empty text, where size() - 1 would wrap.
    while (pos + 1 < text.size() && chars::isSpace(text[pos]))
    {
        ++pos;
    }
    return pos;
}

// Unlike skipSpaceBefore, this may return text.size(), so a caller must check the bound before
// reading a character there.
std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && chars::isSpace(text[pos]))
    {
        ++pos;
    }
    return pos;
}

// No white space is skipped before the parenthesis, so "f (a)" fails at 1. White space after it is
// consumed here, which lets the first argument start on its own first character.
Text openingParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        if (pos >= text.size() || text[pos] != '(')
        {
            return makeError<std::string>("Parenthesis open expected", pos);
        }
        return makeSuccess<std::string>({}, skipSpace(text, pos + 1));
    };
}

// Consumes through the parenthesis and no further: in "f(a) " the result is 4 and the trailing
// space is left for whatever parser runs next.
Text closingParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        const auto at = skipSpaceBefore(text, pos);
        if (at >= text.size() || text[at] != ')')
        {
            return makeError<std::string>("Parenthesis close expected", at);
        }
        return makeSuccess<std::string>({}, at + 1);
    };
}

// Takes the white space on both sides of the comma, so the argument parsers see none around a
// value: from 5 in "f('a' , 3)" the result is 8, the position of the 3.
Text separatorParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        const auto at = skipSpaceBefore(text, pos);
        if (at >= text.size() || text[at] != ',')
        {
            return makeError<std::string>("Argument separator expected", at);
        }
        return makeSuccess<std::string>({}, skipSpace(text, at + 1));
    };
}

// An exact comparison with no skipping, so trailing white space counts as leftover text.
Text endParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        if (pos != text.size())
        {
            return makeError<std::string>("End of string expected", pos);
        }
        return makeSuccess<std::string>({}, pos);
    };
}

parsec::Parser<Args> argListParser()
{
    const auto closing = closingParser();
    // A look-ahead succeeds without consuming, so the comma stays for the separator that follows
    // in middle. It also decides the argument's form: in "f(12abc)" the number 12 is rejected
    // because "abc" follows it, and the text "12abc" is taken.
    const auto nextIsEnd = parsec::positiveLook(separatorParser() | closing);
    const auto middle = getHelperArgParser(nextIsEnd) << separatorParser();
    // Here the closing parser is passed without a look-ahead, so the last argument consumes the
    // ')' itself. That is why no closing parser follows the list in getHelperParser.
    const auto last = getHelperArgParser(closing);
    const auto nonEmpty = parsec::fmap(
        [](std::tuple<Args, ArgPtr> parsed)
        {
            // The last argument is parsed apart from the repeated ones and has to be appended
            // behind them to keep the written order.
            auto args = std::move(std::get<0>(parsed));
            args.push_back(std::move(std::get<1>(parsed)));
            return args;
        },
        parsec::many(middle) & last);

    return [closing, nonEmpty](std::string_view text, std::size_t pos) -> parsec::Result<Args>
    {
        // The empty list must be caught before nonEmpty runs, because a raw argument may be empty
        // and reads as null: without this test "f()" would get one null argument, just as "f(,)"
        // gets two.
        const auto next = skipSpace(text, pos);
        if (next < text.size() && text[next] == ')')
        {
            // The closing parser cannot fail here, since the ')' was just seen after the same
            // white space. Its index lies past the parenthesis, where nonEmpty ends too.
            return makeSuccess<Args>({}, closing(text, pos).index());
        }
        return nonEmpty(text, pos);
    };
}
} // namespace

// Digits are accepted in first place too, so "9_aZ(" gives "9_aZ". Leading white space is not
// skipped and counts as an empty name.
parsec::Parser<std::string> getHelperNameParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        auto end = pos;
        while (end < text.size() && (chars::isAlnum(text[end]) || text[end] == '_'))
        {
            ++end;
        }
        if (end == pos)
        {
            return makeError<std::string>("Empty helper name", pos);
        }
        return makeSuccess(std::string(text.substr(pos, end - pos)), end);
    };
}

// With eofRequired false the parser stops right after the ')', which lets a call sit inside a
// longer expression; with true, any leftover character is a failure.
parsec::Parser<HelperToken> getHelperParser(bool eofRequired)
{
    const auto head = getHelperNameParser() << openingParser();
    auto call = head & argListParser();
    if (eofRequired)
    {
        call = call << endParser();
    }
    return parsec::fmap(
        [](std::tuple<std::string, Args> parsed)
        {
            auto& args = std::get<1>(parsed);
            // The target stays a default Reference and every argument remains in the list;
            // assertTargetMonadic is the step that turns the first one into the target. The move
            // iterators hand over the argument pointers without copying them.
            return HelperToken {std::move(std::get<0>(parsed)),
                                Reference {},
                                {std::make_move_iterator(args.begin()), std::make_move_iterator(args.end())}};
        },
        call);
}
} // namespace builder::builders::parsers
