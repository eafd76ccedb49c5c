// IndexerConnectorException, an indexer failure with its kind, status and refused items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

// Failure of an indexer operation: a message, what kind of failure it was and
// the HTTP status the indexer answered (0 when no answer was read). A flush whose only failures
// are refused bulk items names them by position among the operations staged since the previous
// flush; every other failure names none.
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

    explicit IndexerConnectorException(std::string message, int32_t kind = Other, int64_t httpStatus = 0,
                                       std::vector<std::size_t> rejectedOperations = {})
        : m_message(std::move(message))
        , m_kind(kind)
        , m_httpStatus(httpStatus)
        , m_rejectedOperations(std::move(rejectedOperations))
    {
    }

    const char* what() const noexcept override { return m_message.c_str(); }
    int32_t kind() const noexcept { return m_kind; }
    int64_t httpStatus() const noexcept { return m_httpStatus; }
    // Ascending.
    const std::vector<std::size_t>& rejectedOperations() const noexcept { return m_rejectedOperations; }

private:
    std::string m_message;
    int32_t m_kind;
    int64_t m_httpStatus;
    std::vector<std::size_t> m_rejectedOperations;
};
