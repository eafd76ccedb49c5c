// cURLMultiHandler of curlMultiHandler.cpp, for requests a stop flag may end.
#pragma once

#include <atomic>

#include "curlHandler.hpp"

// Transfer through the multi interface, polled in waits of at most a second so
// that clearing the stop flag ends it.
class cURLMultiHandler final : public ICURLHandler
{
public:
    explicit cURLMultiHandler(const std::atomic<bool>& shouldRun)
        : ICURLHandler(CurlHandlerTypeEnum::MULTI)
        , m_curlMultiHandler(curl_multi_init(), CustomDeleter<CURLMcode (*)(void*), &curl_multi_cleanup> {})
        , m_shouldRun(&shouldRun)
    {
    }

    void execute() override;
    bool usable() const override { return ICURLHandler::usable() && m_curlMultiHandler != nullptr; }

    // Every request served watches its own flag.
    void bindStopFlag(const std::atomic<bool>& shouldRun) { m_shouldRun = &shouldRun; }

private:
    void detachAndReset();

    std::shared_ptr<CURLM> m_curlMultiHandler;
    const std::atomic<bool>* m_shouldRun;
};
