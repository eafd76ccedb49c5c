// cURLWrapper of curlWrapper.cpp, the request implementator of every request kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include <utils/curlHandlerType.hpp>
#include <utils/requestImplementator.hpp>

#include "curlHandler.hpp"

// Request implementator over a cached libcurl handler; collects the body into
// the caller's text, with an optional size limit.
class cURLWrapper final : public IRequestImplementator
{
public:
    cURLWrapper(std::string& responseBody,
                CurlHandlerTypeEnum handlerType,
                const std::atomic<bool>& shouldRun,
                uint64_t maxResponseSize);
    ~cURLWrapper() override;

    // The easy handle holds the address of this object's write state, and the header list is freed
    // by the destructor, so a copy would leave both with two claimants.
    cURLWrapper(const cURLWrapper&) = delete;
    cURLWrapper& operator=(const cURLWrapper&) = delete;

    void setOptionPtr(OPTION_REQUEST_TYPE option, void* pointer) override;
    void setOptionString(OPTION_REQUEST_TYPE option, const std::string& text) override;
    void setOptionStringView(OPTION_REQUEST_TYPE option, std::string_view view) override;
    void setOptionLong(OPTION_REQUEST_TYPE option, long number) override;
    void execute() override;
    void appendHeader(const std::string& line) override;

    // Reaches the callback as an untyped pointer, so it must stay at one address for the whole
    // transfer.
    struct WriteState
    {
        double contentLength = 0.0;
        // Refers to the caller's string; chunks are appended, never assigned.
        std::string& body;
        ICURLHandler* handler = nullptr;
        uint64_t sizeLimit = 0;
        bool sizeExceeded = false;
    };

    // Static because libcurl calls it as a plain C function, without an object.
    static size_t writeData(char* data, size_t size, size_t count, void* userData);

private:
    // Owned here; libcurl only borrows the list during a transfer.
    curl_slist* m_headers = nullptr;
    std::shared_ptr<ICURLHandler> m_handler;
    WriteState m_writeState;
};
