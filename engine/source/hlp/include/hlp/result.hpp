#pragma once
#include <string_view>
#include <utility>
#include <vector>

namespace hlp::abs
{
// Outcome of one parser run. Views point into the input and into text owned
// by the parser (its name) or constant text, so a result must not outlive
// either.
template<typename T>
struct Result
{
    T value {};
    // Input left after the parser; on failure, where the failure was found.
    std::string_view remaining;
    // On failure, what failed (a field parser's name or a fixed message).
    std::string_view trace;
    bool success {false};
    // value holds a semantic token to be turned into a mapper.
    bool hasValue {false};
    // Results kept by sequence combinators, in input order.
    std::vector<Result<T>> nested;
};

template<typename T>
Result<T> makeSuccess(T value, std::string_view remaining, bool hasValue)
{
    Result<T> result;
    result.value = std::move(value);
    result.remaining = remaining;
    result.success = true;
    result.hasValue = hasValue;
    return result;
}

template<typename T>
Result<T> makeFailure(std::string_view remaining, std::string_view trace = {})
{
    Result<T> result;
    result.remaining = remaining;
    result.trace = trace;
    return result;
}
} // namespace hlp::abs
