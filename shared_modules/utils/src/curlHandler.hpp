// ICURLHandler, the transfer handler the single and multi handlers implement.
#pragma once

#include <memory>

#include <curl/curl.h>

#include <utils/curlHandlerType.hpp>

#include "customDeleter.hpp"

// Owns one easy handle and runs one transfer on it at a time; every execution
// leaves the handle reset, so no option outlives its request.
class ICURLHandler
{
public:
    virtual ~ICURLHandler() = default;
    virtual void execute() = 0;
    // False when libcurl could not create a handle; such a handler is never cached.
    virtual bool usable() const { return m_curlHandler != nullptr; }

    CURL* easyHandle() const { return m_curlHandler.get(); }
    CurlHandlerTypeEnum handlerType() const { return m_handlerType; }

protected:
    explicit ICURLHandler(CurlHandlerTypeEnum handlerType)
        : m_curlHandler(curl_easy_init(), CustomDeleter<void (*)(void*), &curl_easy_cleanup> {})
        , m_handlerType(handlerType)
    {
    }

    std::shared_ptr<CURL> m_curlHandler;
    CurlHandlerTypeEnum m_handlerType;
};
