// The parse result of the log parsing library: value, remaining text, trace and the parts a
// sequence keeps, in place or in thread-cached blocks, so a sequence costs no heap call per run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Parts kept by a sequence: up to InPlace inside the list itself, more in a
// block from the cache reserved for as many as the sequence places. Each is
// complete when it is placed (what it holds is not changed afterwards), so the
// list knows whether any holds something to free: when none does, dropping the
// list runs no destructor, and one in place costs no call at all.
template<typename R, size_t InPlace>
class Nested
{
public:
    Nested() noexcept = default;
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    Nested(Nested&& other) noexcept { takeFrom(other); }
    Nested& operator=(Nested&& other) noexcept
    {
        if (this != &other)
        {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~Nested() { release(); }

    // Room for all the list will hold, taken at its first call only: a sequence
    // counts its parts once, and a list never grows.
    void reserveOnce(size_t count)
    {
        if (count > InPlace && m_data == inPlace())
        {
            m_data = static_cast<R*>(BlockCache::take(count * sizeof(R)));
            m_capacity = static_cast<uint32_t>(count);
        }
    }

    // Into the room reserveOnce() made, which the caller counted: no check for room.
    template<typename... Args>
    const R& emplaceReserved(Args&&... args)
    {
        const R& placed = placeReserved(std::forward<Args>(args)...);
        m_owning = m_owning || !placed.holdsNothing();
        return placed;
    }

    // As emplaceReserved(), for a result its maker knows to hold nothing to free.
    template<typename... Args>
    const R& emplaceReservedHoldingNothing(Args&&... args)
    {
        return placeReserved(std::forward<Args>(args)...);
    }

    // Drops every part: the list is as made.
    void clear() noexcept
    {
        release();
        m_data = inPlace();
        m_size = 0;
        m_capacity = 0;
        m_owning = false;
    }

    bool empty() const noexcept { return m_size == 0; }
    size_t size() const noexcept { return m_size; }
    const R& operator[](size_t at) const { return m_data[at]; }
    const R* begin() const noexcept { return m_data; }
    const R* end() const noexcept { return m_data + m_size; }

private:
    struct NoRoom
    {
    };
    struct Room
    {
        alignas(R) unsigned char bytes[InPlace * sizeof(R)];
    };

    R* inPlace() noexcept
    {
        if constexpr (InPlace == 0)
        {
            return nullptr;
        }
        else
        {
            return reinterpret_cast<R*>(m_room.bytes);
        }
    }

    template<typename... Args>
    const R& placeReserved(Args&&... args)
    {
        const R* placed = ::new (static_cast<void*>(m_data + m_size)) R(std::forward<Args>(args)...);
        ++m_size;
        return *placed;
    }

    // Other's block, or the parts it holds in place moved into this list's place; other is left empty.
    void takeFrom(Nested& other) noexcept
    {
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_owning = std::exchange(other.m_owning, false);
        if (other.m_data != other.inPlace())
        {
            m_data = std::exchange(other.m_data, other.inPlace());
            return;
        }
        m_data = inPlace();
        for (size_t i = 0; i < m_size; ++i)
        {
            ::new (static_cast<void*>(m_data + i)) R(std::move(other.m_data[i]));
            other.m_data[i].~R();
        }
    }

    // Most lists hold nothing to free: the checks stay where the list dies, and only a list
    // that owns something or has a block pays for a call (the recursion through nested
    // lists makes the destructors heavy to enter).
    void release() noexcept
    {
        if (m_owning)
        {
            destroyParts();
        }
        if (m_data != inPlace())
        {
            BlockCache::give(m_data, m_capacity * sizeof(R));
        }
    }

    __attribute__((noinline)) void destroyParts() noexcept
    {
        for (size_t i = 0; i < m_size; ++i)
        {
            m_data[i].~R();
        }
    }

    [[no_unique_address]] std::conditional_t<InPlace == 0, NoRoom, Room> m_room;
    R* m_data {inPlace()};
    // Counts in half words: no sequence holds billions of parts. The capacity is that of a block.
    uint32_t m_size {0};
    uint32_t m_capacity {0};
    bool m_owning {false};
};
} // namespace detail

// Whether a value owns nothing to free; a value type that may own something
// gives its own overload, found beside it.
template<typename T>
bool ownsNothing(const T&) noexcept
{
    static_assert(std::is_trivially_destructible_v<T>, "a value that owns something says when it owns nothing");
    return true;
}

template<typename T>
struct Result;

// How many parts a result of T keeps inside itself before it takes a block: none
// unless the value type says so beside its own definition.
template<typename T>
inline constexpr size_t partsInPlace = 0;

// A part a sequence keeps: the token of a part that converts, or the whole
// result of a part that keeps parts of its own (a group), held apart as few
// parts are one, so that a field's entry costs no more than its token.
template<typename T>
struct Kept
{
    explicit Kept(T token) noexcept(std::is_nothrow_move_constructible_v<T>)
        : value(std::move(token))
    {
    }
    explicit Kept(Result<T>&& part)
        : group(::new (detail::BlockCache::take(sizeof(Result<T>))) Result<T>(std::move(part)))
    {
    }
    // Moved only when the list that holds it in place moves.
    Kept(Kept&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        : value(std::move(other.value))
        , group(std::exchange(other.group, nullptr))
    {
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept()
    {
        if (group != nullptr)
        {
            group->~Result<T>();
            detail::BlockCache::give(group, sizeof(Result<T>));
        }
    }

    // Unused in a group.
    T value {};
    Result<T>* group = nullptr;

    bool holdsNothing() const noexcept { return group == nullptr && ownsNothing(value); }
};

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
    // Parts kept by sequence combinators, in input order.
    detail::Nested<Kept<T>, partsInPlace<T>> nested;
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
