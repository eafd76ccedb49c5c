// The parser combinators: alternatives, sequences, bind, fmap, repetitions, optional
// and look-ahead, each recording the traces of its runs.
#pragma once
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <parsec/parser.hpp>
#include <parsec/result.hpp>

// Every combinator copies its operands into the parser it makes and records
// the traces of the runs it made, in run order, below its own trace.
namespace parsec
{
namespace detail
{
// Texts for the three outcomes of a sequence, in the order the braced lists below fill them.
// Message keeps only the address, so each must outlive every trace, as literals do.
struct SequenceMessages
{
    const char* leftFailed;
    const char* rightFailed;
    const char* succeeded;
};

// Runs lhs then rhs from where lhs stopped; combine builds the value from both.
template<typename A, typename B, typename Combine>
auto sequence(const Parser<A>& lhs, const Parser<B>& rhs, Combine combine, SequenceMessages messages)
{
    using T = std::remove_cvref_t<std::invoke_result_t<const Combine&, A&&, B&&>>;
    // The operands are captured by value, so the parser may outlive the ones it was built from.
    // For "ab" at 0, a lhs that reads "a" ends at 1, rhs starts at 1 and ends at 2, and 2 becomes
    // the index of the whole.
    return Parser<T>(
        [lhs, rhs, combine, messages](std::string_view text, std::size_t pos) -> Result<T>
        {
            auto left = lhs(text, pos);
            const auto leftIndex = left.index();
            if (left.failure())
            {
                return makeError<T>(messages.leftFailed, leftIndex, makeTraces(left.popTrace()));
            }
            auto right = rhs(text, leftIndex);
            const auto rightIndex = right.index();
            if (right.failure())
            {
                // The failure carries the index rhs reported, not pos, and the left trace stays in
                // front although lhs succeeded, so the report shows how far the sequence got.
                return makeError<T>(
                    messages.rightFailed, rightIndex, makeTraces(left.popTrace(), right.popTrace()));
            }
            // Reached only when both sides succeeded, which popValue() requires. Both values are
            // moved out, so combine owns what it receives.
            auto value = combine(left.popValue(), right.popValue());
            return makeSuccess<T>(
                std::move(value), rightIndex, messages.succeeded, makeTraces(left.popTrace(), right.popTrace()));
        });
}
} // namespace detail

// First alternative that succeeds; both start at the same position.
template<typename T>
Parser<T> operator|(const Parser<T>& lhs, const Parser<T>& rhs)
{
    // The choice is ordered: once lhs succeeds rhs is not tried, even if it would read more. With
    // "a" | "ab" on "abc" the result ends at 1, so a longer alternative has to come first.
    return [lhs, rhs](std::string_view text, std::size_t pos) -> Result<T>
    {
        auto left = lhs(text, pos);
        if (left.success())
        {
            const auto index = left.index();
            return makeSuccess<T>(left.popValue(), index, "L|R, L succeeded", makeTraces(left.popTrace()));
        }
        // Starts again from pos, so whatever lhs read before failing is given back.
        auto right = rhs(text, pos);
        if (right.success())
        {
            const auto index = right.index();
            return makeSuccess<T>(
                right.popValue(), index, "L|R, R succeeded", makeTraces(left.popTrace(), right.popTrace()));
        }
        // Reports the common start; the positions each side reached survive only in the inner
        // traces, which are absent while untraced.
        return makeError<T>("L|R, both failed", pos, makeTraces(left.popTrace(), right.popTrace()));
    };
}

// Chaining nests to the left: a & b & c gives a tuple holding the tuple of a and b, then c.
template<typename A, typename B>
Parser<std::tuple<A, B>> operator&(const Parser<A>& lhs, const Parser<B>& rhs)
{
    return detail::sequence(
        lhs,
        rhs,
        [](A&& a, B&& b) { return std::tuple<A, B>(std::move(a), std::move(b)); },
        {"L&R, L failed", "L&R, R failed", "L&R, succeeded"});
}

// Keeps the left value; what the right parser reads is consumed.
template<typename A, typename B>
Parser<A> operator<<(const Parser<A>& lhs, const Parser<B>& rhs)
{
    return detail::sequence(
        lhs, rhs, [](A&& a, B&&) { return std::move(a); }, {"L<<R, L failed", "L<<R, R failed", "L<<R, succeeded"});
}

// Keeps the right value. The left parser must still succeed, and its value is built and then
// dropped.
template<typename A, typename B>
Parser<B> operator>>(const Parser<A>& lhs, const Parser<B>& rhs)
{
    return detail::sequence(
        lhs, rhs, [](A&&, B&& b) { return std::move(b); }, {"L>>R, L failed", "L>>R, R failed", "L>>R, succeeded"});
}

// Monadic bind: the second parser is made from the first one's value, anew on
// every run.
template<typename A, typename M>
    requires std::invocable<const M&, A&&>
auto operator>>=(const Parser<A>& parser, M makeNext)
{
    using Next = std::remove_cvref_t<std::invoke_result_t<const M&, A&&>>;
    using B = typename std::invoke_result_t<const Next&, std::string_view, std::size_t>::value_type;
    // B is read from the result type of the parser that makeNext returns, so makeNext may return
    // any callable with a parser's signature whose result has a value_type. It is called through a
    // const copy and must allow that.
    return Parser<B>(
        [parser, makeNext](std::string_view text, std::size_t pos) -> Result<B>
        {
            auto first = parser(text, pos);
            const auto firstIndex = first.index();
            if (first.failure())
            {
                return makeError<B>("P>>=M, P failed", firstIndex, makeTraces(first.popTrace()));
            }
            // Runs only after a success, because makeNext needs the value. The made parser is kept
            // in a local so that it lives through the run below.
            const auto next = makeNext(first.popValue());
            auto second = next(text, firstIndex);
            const auto secondIndex = second.index();
            if (second.failure())
            {
                return makeError<B>(
                    "P>>=M, M failed", secondIndex, makeTraces(first.popTrace(), second.popTrace()));
            }
            return makeSuccess<B>(second.popValue(),
                                  secondIndex,
                                  "P>>=M, succeeded",
                                  makeTraces(first.popTrace(), second.popTrace()));
        });
}

// The function sees only the value of a successful run. It changes neither the index nor the
// outcome, so a value that must be able to reject the input needs >>= instead.
template<typename F, typename A>
    requires std::invocable<const F&, A&&>
auto fmap(F function, const Parser<A>& parser)
{
    using B = std::remove_cvref_t<std::invoke_result_t<const F&, A&&>>;
    return Parser<B>(
        [function, parser](std::string_view text, std::size_t pos) -> Result<B>
        {
            auto result = parser(text, pos);
            const auto index = result.index();
            if (result.failure())
            {
                return makeError<B>("FMAP(P), P failed", index, makeTraces(result.popTrace()));
            }
            auto value = function(result.popValue());
            return makeSuccess<B>(std::move(value), index, "FMAP(P), P succeeded", makeTraces(result.popTrace()));
        });
}

// Zero or more runs; never fails. A run that succeeds without reading
// anything ends the repetition, which would otherwise never stop.
template<typename T>
Parser<Values<T>> many(const Parser<T>& parser)
{
    return [parser](std::string_view text, std::size_t pos) -> Result<Values<T>>
    {
        // With a parser for "a" on "aab" from 0, the runs end at 1 and 2 and the third fails at 2:
        // two values, index 2, and three inner traces when tracing.
        Values<T> values;
        Traces traces;
        auto current = pos;
        while (true)
        {
            auto result = parser(text, current);
            const bool succeeded = result.success();
            const auto index = result.index();
            if (succeeded)
            {
                values.push_back(result.popValue());
            }
            // The failing last run is recorded too, since it explains why the repetition stopped.
            if (tracing())
            {
                traces.push_back(result.popTrace());
            }
            // Tested after the value is stored, so a success that reads nothing still adds its one
            // value. On a failure current stays at the end of the last success, whatever index the
            // failed run reported.
            if (!succeeded || index == current)
            {
                break;
            }
            current = index;
        }
        return makeSuccess<Values<T>>(std::move(values),
                                      current,
                                      "MANY(P), succeeded",
                                      tracing() ? std::optional<Traces>(std::move(traces)) : std::nullopt);
    };
}

template<typename T>
Parser<Values<T>> many1(const Parser<T>& parser)
{
    // Built once here and captured, so the repetition is not made anew on each run.
    auto rest = many(parser);
    return [parser, rest](std::string_view text, std::size_t pos) -> Result<Values<T>>
    {
        auto first = parser(text, pos);
        const auto firstIndex = first.index();
        if (first.failure())
        {
            return makeError<Values<T>>("MANY1(P), P failed", firstIndex, makeTraces(first.popTrace()));
        }
        // many() never fails, so its value is taken without a check. If the first run succeeded
        // without reading, this one starts at the same position and can add a second value before
        // it stops.
        auto others = rest(text, firstIndex);
        const auto index = others.index();
        auto values = others.popValue();
        values.push_front(first.popValue());

        // This return also protects the dereferences below: many() fills innerTraces only while
        // tracing.
        if (!tracing())
        {
            return makeSuccess<Values<T>>(std::move(values), index, "MANY1(P), succeeded");
        }
        auto othersTrace = others.popTrace();
        // The traces are flattened: the first run and the later ones become siblings, and the
        // trace of many() itself is dropped.
        Traces traces;
        traces.reserve(1 + othersTrace.innerTraces->size());
        traces.push_back(first.popTrace());
        for (auto& trace : *othersTrace.innerTraces)
        {
            traces.push_back(std::move(trace));
        }
        return makeSuccess<Values<T>>(std::move(values), index, "MANY1(P), succeeded", std::move(traces));
    };
}

// Never fails: a failed run gives the default value and consumes nothing.
template<typename T>
Parser<T> opt(const Parser<T>& parser)
{
    return [parser](std::string_view text, std::size_t pos) -> Result<T>
    {
        auto result = parser(text, pos);
        if (result.success())
        {
            const auto index = result.index();
            return makeSuccess<T>(result.popValue(), index, "OPT(P), P succeeded", makeTraces(result.popTrace()));
        }
        // T must be default-constructible. The failed run's trace is kept below this success, so a
        // later error can still show what was tried.
        return makeSuccess<T>(T {}, pos, "OPT(P), P failed", makeTraces(result.popTrace()));
    };
}

// Succeeds, consuming nothing, when the parser would succeed here.
template<typename T>
Parser<std::string> positiveLook(const Parser<T>& parser)
{
    return [parser](std::string_view text, std::size_t pos) -> Result<std::string>
    {
        auto result = parser(text, pos);
        if (result.success())
        {
            // Gives back pos instead of the parser's index, so the next parser reads the same text
            // again; the parsed value is dropped for an empty string.
            return makeSuccess<std::string>(std::string {}, pos, "POS(P), P succeeded", makeTraces(result.popTrace()));
        }
        const auto index = result.index();
        // A failure keeps the index the parser reported, which may lie beyond pos.
        return makeError<std::string>("POS(P), P failed", index, makeTraces(result.popTrace()));
    };
}
} // namespace parsec
