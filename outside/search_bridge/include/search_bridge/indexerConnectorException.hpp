#pragma once
#include <cstdint>
#include <exception>
#include <string>

// Failure of an indexer operation: a message, what kind of failure it was and
// the HTTP status the indexer answered (0 when no answer was read).
class IndexerConnectorException : public std::exception
{
public:
    enum Kind : int32_t
    {
        Other = 0,
        DocumentsRejected = 1,
        RetryBudgetExhausted = 2,
        VersionConflict = 3
    };

    explicit IndexerConnectorException(std::string message, int32_t kind = Other, int64_t httpStatus = 0)
        : m_message(std::move(message))
        , m_kind(kind)
        , m_httpStatus(httpStatus)
    {
    }

    const char* what() const noexcept override { return m_message.c_str(); }
    int32_t kind() const noexcept { return m_kind; }
    int64_t httpStatus() const noexcept { return m_httpStatus; }

private:
    std::string m_message;
    int32_t m_kind;
    int64_t m_httpStatus;
};
