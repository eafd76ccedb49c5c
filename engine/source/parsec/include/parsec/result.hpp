// The result and trace of one parser run, and the untraced mode for runs whose trace
// is read only on failure.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <parsec/message.hpp>

namespace parsec
{
struct Trace;
using Traces = std::vector<Trace>;

// Record of one parser run: the whole tree of the runs below it is kept so a
// failed parse can be explained afterwards.
struct Trace
{
    bool success {false};
    // Just past what was read on success; where the failure is reported otherwise.
    std::size_t index {0};
    Message message;
    std::optional<Traces> innerTraces;
};

namespace detail
{
inline thread_local bool untraced = false;
} // namespace detail

// While one is alive, the combinators run on this thread record no inner
// traces: for a parse whose trace is read only when it fails, and which is
// then run again, traced, to explain the failure. Values, indexes and
// messages are those of a traced run.
class Untraced
{
public:
    Untraced()
        : m_previous(std::exchange(detail::untraced, true))
    {
    }
    Untraced(const Untraced&) = delete;
    Untraced& operator=(const Untraced&) = delete;
    ~Untraced() { detail::untraced = m_previous; }

private:
    bool m_previous;
};

inline bool tracing()
{
    return !detail::untraced;
}

// Builds an inner-trace list by moving the given traces in, in order; none
// while untraced.
template<typename... Ts>
std::optional<Traces> makeTraces(Ts&&... traces)
{
    if (!tracing())
    {
        return std::nullopt;
    }
    Traces list;
    list.reserve(sizeof...(Ts));
    (list.push_back(std::forward<Ts>(traces)), ...);
    return list;
}

template<typename T>
class Result
{
public:
    using value_type = T;

    // The value and the trace are made in place: a message given as a literal is
    // never moved, and a failure holds no value, a run without inner traces no
    // list, to move about.
    template<typename M>
    Result(std::in_place_t, T value, std::size_t index, M&& message, std::optional<Traces> innerTraces)
        : m_value(std::in_place, std::move(value))
        , m_trace {true, index, Message(std::forward<M>(message)), std::move(innerTraces)}
    {
    }

    template<typename M>
    Result(std::in_place_t, T value, std::size_t index, M&& message)
        : m_value(std::in_place, std::move(value))
        , m_trace {true, index, Message(std::forward<M>(message)), std::nullopt}
    {
    }

    template<typename M>
    Result(std::nullopt_t, std::size_t index, M&& message, std::optional<Traces> innerTraces)
        : m_trace {false, index, Message(std::forward<M>(message)), std::move(innerTraces)}
    {
    }

    template<typename M>
    Result(std::nullopt_t, std::size_t index, M&& message)
        : m_trace {false, index, Message(std::forward<M>(message)), std::nullopt}
    {
    }

    bool success() const { return m_trace.success; }
    bool failure() const { return !m_trace.success; }
    std::size_t index() const { return m_trace.index; }

    // Only after a success.
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T popValue() { return std::move(*m_value); }

    const Trace& trace() const& { return m_trace; }
    Trace popTrace() { return std::move(m_trace); }

private:
    std::optional<T> m_value;
    Trace m_trace;
};

template<typename T, typename M>
Result<T> makeSuccess(T value, std::size_t index, M&& message, std::optional<Traces> innerTraces)
{
    return Result<T>(std::in_place, std::move(value), index, std::forward<M>(message), std::move(innerTraces));
}

template<typename T, typename M>
Result<T> makeSuccess(T value, std::size_t index, M&& message)
{
    return Result<T>(std::in_place, std::move(value), index, std::forward<M>(message));
}

template<typename T>
Result<T> makeSuccess(T value, std::size_t index)
{
    return Result<T>(std::in_place, std::move(value), index, std::nullopt);
}

template<typename T, typename M>
Result<T> makeError(M&& message, std::size_t index, std::optional<Traces> innerTraces)
{
    return Result<T>(std::nullopt, index, std::forward<M>(message), std::move(innerTraces));
}

template<typename T, typename M>
Result<T> makeError(M&& message, std::size_t index)
{
    return Result<T>(std::nullopt, index, std::forward<M>(message));
}
} // namespace parsec
