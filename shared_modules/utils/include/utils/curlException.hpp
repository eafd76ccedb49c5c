// The exception of the HTTP request library, thrown when a request has no error callback.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace Curl
{
// A failed transfer: message, HTTP status (-1 when none applies) and the body
// received so far.
class CurlException : public std::exception
{
public:
    CurlException(const std::string& message, int64_t responseCode, std::string responseBody)
        : m_message(message)
        , m_responseCode(responseCode)
        , m_responseBody(std::move(responseBody))
    {
    }

    const char* what() const noexcept override { return m_message.what(); }
    int64_t responseCode() const noexcept { return m_responseCode; }
    const std::string& responseBody() const noexcept { return m_responseBody; }

private:
    std::runtime_error m_message;
    int64_t m_responseCode;
    std::string m_responseBody;
};
} // namespace Curl
