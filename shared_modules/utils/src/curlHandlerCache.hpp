// cURLHandlerCache of curlHandlerCache.cpp, from which cURLWrapper takes its handler.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <utils/curlHandlerType.hpp>
#include <singleton/singleton.hpp>

#include "curlHandler.hpp"

// One handler per (thread, type), so that a thread's requests reuse libcurl's
// connections; at most five for the whole process, evicted oldest first.
class cURLHandlerCache final : public Singleton<cURLHandlerCache>
{
public:
    using HandlerFactory =
        std::function<std::shared_ptr<ICURLHandler>(CurlHandlerTypeEnum, const std::atomic<bool>&)>;

    static constexpr std::size_t MAX_ENTRIES = 5;

    static std::shared_ptr<ICURLHandler> createHandler(CurlHandlerTypeEnum handlerType,
                                                       const std::atomic<bool>& shouldRun);

    explicit cURLHandlerCache(HandlerFactory factory = createHandler);

    std::shared_ptr<ICURLHandler> getCurlHandler(CurlHandlerTypeEnum handlerType, const std::atomic<bool>& shouldRun);

private:
    HandlerFactory m_factory;
    std::deque<std::pair<std::thread::id, std::shared_ptr<ICURLHandler>>> m_handlers;
    std::mutex m_mutex;
};
