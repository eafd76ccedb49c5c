// holdings_sync_start and holdings_sync_stop, the C exports the station daemon calls.
#include <holdings_sync/holdingsSync.h>

#include <cstdarg>
#include <exception>
#include <memory>
#include <utility>

#include <cjson/cJSON.h>
#include <nlohmann/json.hpp>

#include "inventorySyncServer/inventorySyncServer.hpp"
#include "inventorySyncServerFacade/moduleLogTag.hpp"

namespace
{

// The host frees its tree right after the call, so the module keeps a JSON copy of its own.
nlohmann::json copyIndexerConfig(const cJSON* tree)
{
    auto copy = nlohmann::json::object();
    if (tree == nullptr)
    {
        return copy;
    }
    const std::unique_ptr<char, void (*)(void*)> text(cJSON_Print(tree), cJSON_free);
    if (text)
    {
        copy = nlohmann::json::parse(text.get(), nullptr, true, false);
    }
    return copy;
}

} // namespace

extern "C" int holdings_sync_start(holdings_sync_log_callback_t callback, const holdings_sync_config_t* config)
{
    try
    {
        holdings_sync_config_t record {};
        if (config != nullptr)
        {
            record = *config;
        }
        auto indexer = copyIndexerConfig(record.indexer_config);
        record.indexer_config = nullptr;
        const Log::LogFunction logFunction =
            [callback](int level, const char* tag, const char* file, int line, const char* func, const char* fmt, va_list args)
        {
            if (callback != nullptr)
            {
                callback(level, tag, file, line, func, fmt, args);
            }
        };
        return InventorySyncServer::instance().start(logFunction, record, std::move(indexer)) ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        Log::error(invsync::moduleLogFn(), "Error starting inventory sync server: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(invsync::moduleLogFn(), "Error starting inventory sync server: non-standard exception.", KELTO_LOG_SITE);
    }
    return 1;
}

extern "C" void holdings_sync_stop(void)
{
    try
    {
        InventorySyncServer::instance().stop();
    }
    catch (const std::exception& e)
    {
        Log::error(invsync::moduleLogFn(), "Error stopping inventory sync server: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(invsync::moduleLogFn(), "Error stopping inventory sync server: non-standard exception.", KELTO_LOG_SITE);
    }
}
