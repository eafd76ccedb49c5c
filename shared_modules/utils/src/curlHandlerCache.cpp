// cURLHandlerCache: the handler of each thread and type, made on first use, five at most.
#include "curlHandlerCache.hpp"

#include <stdexcept>

#include "curlMultiHandler.hpp"
#include "curlSingleHandler.hpp"

std::shared_ptr<ICURLHandler> cURLHandlerCache::createHandler(CurlHandlerTypeEnum handlerType,
                                                              const std::atomic<bool>& shouldRun)
{
    switch (handlerType)
    {
        case CurlHandlerTypeEnum::SINGLE: return std::make_shared<cURLSingleHandler>();
        case CurlHandlerTypeEnum::MULTI: return std::make_shared<cURLMultiHandler>(shouldRun);
    }
    throw std::invalid_argument("Invalid handler type.");
}

cURLHandlerCache::cURLHandlerCache(HandlerFactory factory)
    : m_factory(std::move(factory))
{
    // libcurl's global set-up is not safe against concurrent first handles.
    static std::once_flag s_curlInitialised;
    std::call_once(s_curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::shared_ptr<ICURLHandler> cURLHandlerCache::getCurlHandler(CurlHandlerTypeEnum handlerType,
                                                               const std::atomic<bool>& shouldRun)
{
    const std::lock_guard lock(m_mutex);
    const auto self = std::this_thread::get_id();

    for (const auto& [threadId, handler] : m_handlers)
    {
        if (threadId == self && handler->handlerType() == handlerType)
        {
            if (auto* multi = dynamic_cast<cURLMultiHandler*>(handler.get()))
            {
                multi->bindStopFlag(shouldRun);
            }
            return handler;
        }
    }

    auto handler = m_factory(handlerType, shouldRun);
    // A handler without its libcurl handles would fail every later request of
    // this thread if it were kept.
    if (handler == nullptr || !handler->usable())
    {
        return handler;
    }
    if (m_handlers.size() >= MAX_ENTRIES)
    {
        m_handlers.pop_front();
    }
    m_handlers.emplace_back(self, handler);
    return handler;
}
