// The check-expression term parser: comparisons turned into helper calls, and targets.
#include <builder/parsers/helperParsers.hpp>

#include <tuple>

#include <base/json.hpp>
#include <builder/parsers/argParsers.hpp>
#include <parsec/combinators.hpp>

#include "chars.hpp"

namespace builder::builders::parsers
{
using parsec::makeError;
using parsec::makeSuccess;
using TokenResult = parsec::Result<HelperToken>;

namespace
{
// The suffix is joined to "string" or "number" to form the helper's name, so these spellings must
// match the names of the comparison helpers, such as number_gte.
const char* comparisonSuffix(Operator op)
{
    switch (op)
    {
        case Operator::NE: return "_ne";
        case Operator::GT: return "_gt";
        case Operator::GE: return "_gte";
        case Operator::LT: return "_lt";
        case Operator::LE: return "_lte";
        default: return "";
    }
}
} // namespace

// Skips white space on both sides of the operator, so "$a==1" and "$a == 1" read alike and the
// right operand starts on its own first character.
parsec::Parser<Operator> getOperatorParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<Operator>
    {
        while (pos < text.size() && chars::isSpace(text[pos]))
        {
            ++pos;
        }
        if (pos >= text.size())
        {
            return makeError<Operator>("Operator expected", pos);
        }

        // The bound is checked before the read, so an operator in the last position of the text
        // compares as not followed by anything.
        auto nextIs = [&](char c) { return pos + 1 < text.size() && text[pos + 1] == c; };
        Operator op;
        std::size_t length = 1;
        switch (text[pos])
        {
            case '=':
            case '!':
                // A single '=' or '!' is no operator. The failure points behind the sign, where
                // the second character was expected: "$a = 1" fails at 4.
                if (!nextIs('='))
                {
                    return makeError<Operator>("Expected '='", pos + 1);
                }
                op = text[pos] == '=' ? Operator::EQ : Operator::NE;
                length = 2;
                break;
            case '>':
            case '<':
                if (nextIs('='))
                {
                    op = text[pos] == '>' ? Operator::GE : Operator::LE;
                    length = 2;
                }
                else
                {
                    // Without a following '=' the operator is one character long, and what follows
                    // belongs to the operand: "$a <> 1" compares a with the text ">".
                    op = text[pos] == '>' ? Operator::GT : Operator::LT;
                }
                break;
            default: return makeError<Operator>("Invalid operator", pos);
        }

        pos += length;
        while (pos < text.size() && chars::isSpace(text[pos]))
        {
            ++pos;
        }
        return makeSuccess(op, pos);
    };
}

// The left side accepts just the reference form, while the right side may take any form. The empty
// terminator sets no condition on what follows, so "$a == hello world" ends after "hello" at 11.
// The nested tuple in the lambda comes from joining three parsers pairwise from the left.
parsec::Parser<OperationToken> getOperationParser()
{
    return parsec::fmap(
        [](std::tuple<std::tuple<ArgPtr, Operator>, ArgPtr> parsed)
        {
            auto& [field, op] = std::get<0>(parsed);
            return OperationToken {std::move(field), op, std::move(std::get<1>(parsed))};
        },
        getHelperRefArgParser() & getOperatorParser() & getHelperArgParser({}));
}

// Returns a parser that reads no text and hands pos back unchanged. This lets a check on the
// meaning of the finished operation fail like any other parse step, with the position after the
// operation.
parsec::Parser<HelperToken> OpToHelperTokenMonadic(OperationToken token)
{
    return [token = std::move(token)](std::string_view, std::size_t pos) -> TokenResult
    {
        const auto field = std::dynamic_pointer_cast<Reference>(token.field);
        // The cast gives null for an argument that is not a Reference, so the pointer must be
        // checked before it is dereferenced below.
        if (token.field->isValue() || !field)
        {
            return makeError<HelperToken>("Left side of comparison operator must be a reference", pos);
        }

        // Equality maps to "filter" whatever the type of the right side, so "$a == $b" and "$a ==
        // true" are both accepted. The checks further down apply to the other operators.
        HelperToken helper {"filter", *field, {token.value}};
        if (token.op == Operator::EQ)
        {
            return makeSuccess(std::move(helper), pos);
        }

        // The other operators choose their helper by the literal's type, and a reference has no
        // type while parsing. This test must also come before the cast to Value, which is
        // unchecked.
        if (token.value->isReference())
        {
            return makeError<HelperToken>("Comparison operators only supports string or number values when using "
                                          "logic expressions, but got reference '"
                                              + std::static_pointer_cast<Reference>(token.value)->dotPath() + "'",
                                          pos);
        }
        // value() builds a fresh copy of the document, so it is fetched once and kept for the type
        // tests and the message.
        const auto value = std::static_pointer_cast<Value>(token.value)->value();
        // The way the literal is written decides the comparison: "$a > 5" becomes number_gt, "$a >
        // '5'" becomes string_gt. Booleans, null, arrays and objects end in the failure.
        if (value.isString(""))
        {
            helper.name = "string";
        }
        else if (value.isNumber(""))
        {
            helper.name = "number";
        }
        else
        {
            return makeError<HelperToken>("Comparison operators only supports string or number values when using "
                                          "logic expressions, but got '"
                                              + value.str() + "'",
                                          pos);
        }
        helper.name += comparisonSuffix(token.op);
        return makeSuccess(std::move(helper), pos);
    };
}

// Splits a call's arguments into target and rest: contains($a.b, 'x', 2) gets the target a.b and
// keeps 'x' and 2. Like OpToHelperTokenMonadic it consumes nothing and reports at the position
// after the call.
parsec::Parser<HelperToken> assertTargetMonadic(HelperToken token)
{
    return [token = std::move(token)](std::string_view, std::size_t pos) -> TokenResult
    {
        // Must come first: front() and begin() + 1 below need at least one argument.
        if (token.args.empty())
        {
            return makeError<HelperToken>("At least one argument with target field expected", pos);
        }
        const auto target = std::dynamic_pointer_cast<Reference>(token.args.front());
        if (!token.args.front()->isReference() || !target)
        {
            return makeError<HelperToken>("First argument must be a reference to target field", pos);
        }
        return makeSuccess(HelperToken {token.name, *target, {token.args.begin() + 1, token.args.end()}}, pos);
    };
}

// The call form is tried first. "$a == 1" fails there at once, as '$' cannot start a name, and
// then goes to the comparison. A call with a bad target is also retried as a comparison, so its
// report carries "Reference expected" at 0 as well. End of input is not required, because an
// expression continues after the term.
parsec::Parser<HelperToken> getTermParser()
{
    return (getHelperParser(false) >>= assertTargetMonadic) | (getOperationParser() >>= OpToHelperTokenMonadic);
}
} // namespace builder::builders::parsers
