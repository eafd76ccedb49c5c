// ConnectorError, an indexer failure with the cause the sync pipeline answers by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace invsync::indexer
{

/// An indexer failure with the cause the pipeline answers by.
class ConnectorError : public std::runtime_error
{
public:
    enum class Cause : int32_t
    {
        Other = 0,
        DocumentsRejected = 1,    ///< documents rejected, or nothing confirmed
        RetryBudgetExhausted = 2, ///< 429 answers, transport errors
        VersionConflict = 3,      ///< a by-query operation's conflict allowance ran out
        ServerError = 4           ///< a search answered with a 5xx status
    };

    ConnectorError(const std::string& message, Cause cause, std::vector<std::size_t> rejectedOperations = {})
        : std::runtime_error(message)
        , m_cause(cause)
        , m_rejectedOperations(std::move(rejectedOperations))
    {
    }

    Cause cause() const noexcept { return m_cause; }
    /// For a flush that failed only by refused items: their positions (ascending) among the
    /// operations staged since the previous flush; empty for every other failure.
    const std::vector<std::size_t>& rejectedOperations() const noexcept { return m_rejectedOperations; }

private:
    Cause m_cause;
    std::vector<std::size_t> m_rejectedOperations;
};

} // namespace invsync::indexer
