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

// Builds an inner-trace list by moving the given traces in, in order.
template<typename... Ts>
Traces makeTraces(Ts&&... traces)
{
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

    Result(std::optional<T> value, Trace trace)
        : m_value(std::move(value))
        , m_trace(std::move(trace))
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

template<typename T>
Result<T> makeSuccess(T value,
                      std::size_t index,
                      Message message = {},
                      std::optional<Traces> innerTraces = std::nullopt)
{
    return Result<T>(std::optional<T>(std::move(value)),
                     Trace {true, index, std::move(message), std::move(innerTraces)});
}

template<typename T>
Result<T> makeError(Message message, std::size_t index, std::optional<Traces> innerTraces = std::nullopt)
{
    return Result<T>(std::nullopt, Trace {false, index, std::move(message), std::move(innerTraces)});
}
} // namespace parsec
