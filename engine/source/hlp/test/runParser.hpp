// Helpers of the field parser tests: run a parser and apply its result, describe
// the run as text, build parameters and check refusals.
#pragma once
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <base/json.hpp>
#include <hlp/apply.hpp>
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlptest
{
// What a parse did: whether it matched, what it left, and then either the
// event it wrote (compact JSON, "null" when nothing), "error: <text>" for a
// failed conversion or, for a mismatch, "trace: <trace>".
struct Run
{
    bool matched {false};
    std::string remaining;
    std::string outcome;
    bool operator==(const Run&) const = default;
};

inline void PrintTo(const Run& run, std::ostream* os)
{
    *os << (run.matched ? "matched" : "failed") << ", remaining '" << run.remaining << "', " << run.outcome;
}

inline Run matched(std::string remaining, std::string outcome)
{
    return {true, std::move(remaining), std::move(outcome)};
}

inline Run failed(std::string remaining, std::string trace = "NAME")
{
    return {false, std::move(remaining), "trace: " + trace};
}

inline Run run(const hlp::parser::Parser& parser, std::string_view input, bool withDetail = true)
{
    auto result = parser(input);
    Run outcome {result.success, std::string(result.remaining), {}};
    if (!result.success)
    {
        outcome.outcome = "trace: " + std::string(result.trace);
        return outcome;
    }
    json::Json event;
    if (auto error = hlp::parser::applyResult(result, event, withDetail))
    {
        outcome.outcome = "error: " + error->message;
    }
    else
    {
        outcome.outcome = event.str();
    }
    return outcome;
}

// Parameters with the name "NAME" and the target "/f".
inline hlp::Params params(std::vector<std::string> options = {},
                          std::vector<std::string> endTokens = {},
                          std::string target = "/f")
{
    return {"NAME", std::move(target), std::move(endTokens), std::move(options)};
}
// The factory call throws a runtime error with exactly this text.
inline void expectRefused(const std::function<void()>& call, const std::string& text)
{
    try
    {
        call();
        ADD_FAILURE() << "no error, expected: " << text;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(e.what(), text);
    }
}
} // namespace hlptest
