#pragma once
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace hlp::abs
{
namespace detail
{
// Gives freed blocks of up to maxBytes back to the next request of this
// thread, so the nested results of a sequence cost no heap call per run.
struct BlockCache
{
    static constexpr size_t maxBytes = 4096;

    static void* take(size_t bytes);
    static void give(void* block, size_t bytes) noexcept;
};

template<typename T>
struct CachedAllocator
{
    using value_type = T;

    CachedAllocator() noexcept = default;
    template<typename U>
    CachedAllocator(const CachedAllocator<U>&) noexcept // NOLINT: rebinding
    {
    }

    T* allocate(size_t n) { return static_cast<T*>(BlockCache::take(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { BlockCache::give(block, n * sizeof(T)); }

    template<typename U>
    bool operator==(const CachedAllocator<U>&) const noexcept
    {
        return true;
    }
};
} // namespace detail

// Outcome of one parser run. Views point into the input and into text owned
// by the parser (its name) or constant text, so a result must not outlive
// either.
template<typename T>
struct Result
{
    Result() = default;
    // Member by member: a brace-initialised aggregate is zeroed whole first
    // (a string instruction on every parser call) and then filled in.
    Result(T resultValue, std::string_view rest, std::string_view failure, bool ok, bool withValue)
        : value(std::move(resultValue))
        , remaining(rest)
        , trace(failure)
        , success(ok)
        , hasValue(withValue)
    {
    }

    T value {};
    // Input left after the parser; on failure, where the failure was found.
    std::string_view remaining;
    // On failure, what failed (a field parser's name or a fixed message).
    std::string_view trace;
    bool success {false};
    // value holds a semantic token to be turned into a mapper.
    bool hasValue {false};
    // Results kept by sequence combinators, in input order.
    std::vector<Result<T>, detail::CachedAllocator<Result<T>>> nested;
};

template<typename T>
Result<T> makeSuccess(T value, std::string_view remaining, bool hasValue)
{
    return Result<T>(std::move(value), remaining, {}, true, hasValue);
}

template<typename T>
Result<T> makeFailure(std::string_view remaining, std::string_view trace = {})
{
    return Result<T>(T {}, remaining, trace, false, false);
}
} // namespace hlp::abs
