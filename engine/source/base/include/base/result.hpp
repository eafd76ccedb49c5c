// The result of every step of an expression tree: payload, trace line and success.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace base::result
{
// What every step of an expression tree returns: the payload, an optional
// trace line of what the step did, and whether it succeeded.
template<typename T>
class Result
{
public:
    Result() = default;
    Result(T payload, std::optional<std::string> trace, bool success)
        : m_payload(std::move(payload))
        , m_trace(std::move(trace))
        , m_success(success)
    {
    }
    // Without a trace: the empty trace is made in place, nothing is moved.
    Result(T payload, bool success)
        : m_payload(std::move(payload))
        , m_success(success)
    {
    }

    const T& payload() const& { return m_payload; }
    T& payload() & { return m_payload; }
    T&& popPayload() { return std::move(m_payload); }

    const std::optional<std::string>& trace() const { return m_trace; }
    std::optional<std::string>& trace() { return m_trace; }

    bool success() const { return m_success; }
    bool failure() const { return !m_success; }
    explicit operator bool() const { return m_success; }

    void setTrace(std::string trace) { m_trace = std::move(trace); }
    void setStatus(bool success) { m_success = success; }

private:
    T m_payload {};
    std::optional<std::string> m_trace;
    bool m_success {false};
};

template<typename T>
Result<T> makeSuccess(T payload, std::string trace)
{
    return Result<T>(std::move(payload), std::move(trace), true);
}

template<typename T>
Result<T> makeSuccess(T payload)
{
    return Result<T>(std::move(payload), true);
}

template<typename T>
Result<T> makeFailure(T payload, std::string trace)
{
    return Result<T>(std::move(payload), std::move(trace), false);
}

template<typename T>
Result<T> makeFailure(T payload)
{
    return Result<T>(std::move(payload), false);
}
} // namespace base::result
