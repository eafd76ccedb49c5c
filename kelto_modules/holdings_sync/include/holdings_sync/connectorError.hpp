#ifndef HOLDINGS_SYNC_CONNECTOR_ERROR_HPP
#define HOLDINGS_SYNC_CONNECTOR_ERROR_HPP

#include <cstdint>
#include <stdexcept>
#include <string>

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

    ConnectorError(const std::string& message, Cause cause)
        : std::runtime_error(message)
        , m_cause(cause)
    {
    }

    Cause cause() const noexcept { return m_cause; }

private:
    Cause m_cause;
};

} // namespace invsync::indexer

#endif // HOLDINGS_SYNC_CONNECTOR_ERROR_HPP
