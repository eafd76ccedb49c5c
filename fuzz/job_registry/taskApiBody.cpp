// Bodies of the task API's JSON routes: the first byte picks the route, the rest is the body, taken as the server
// takes it (nesting pre-scan, parse, non-objects as empty objects) and answered by the handlers over a real store.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <json_nesting/jsonNesting.hpp>
#include <nlohmann/json.hpp>
#include <kelto_clock/steadyClock.hpp>

#include <job_registry/builtinTypes.hpp>
#include <job_registry/hostOps.hpp>
#include <job_registry/localHandlers.hpp>
#include <job_registry/pendingCache.hpp>
#include <job_registry/sqliteTaskStore.hpp>

#include "http/apiHandlers.hpp"

namespace
{
using job_registry::http::ApiHandlers;
using job_registry::http::ApiResponse;
using Route = ApiResponse (ApiHandlers::*)(const nlohmann::json&);

constexpr Route ROUTES[] = {&ApiHandlers::createAgentTask,
                            &ApiHandlers::createAgentTasksBulk,
                            &ApiHandlers::takePendingAgentTasks,
                            &ApiHandlers::createManagerTask,
                            &ApiHandlers::getManagerTask,
                            &ApiHandlers::getManagerTaskByAgent,
                            &ApiHandlers::listManagerTasks,
                            &ApiHandlers::countManagerTasks};

// One store for the whole run, in a directory of its own.
struct Harness
{
    Harness()
        : hostOps(job_registry_host_ops_t {})
        , registry(job_registry::registry::buildBuiltinRegistry(
              config, hostOps, job_registry::handlers::makeLocalConfig(config)))
    {
        char pattern[] = "/tmp/fuzz-task-api-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
        {
            std::abort();
        }
        directory = pattern;
        job_registry::storage::SqliteTaskStore::Options options;
        options.path = directory + "/tasks.db";
        store = std::make_unique<job_registry::storage::SqliteTaskStore>(options);
        handlers = std::make_unique<ApiHandlers>(
            *store, registry, pending, nullptr, nullptr, 4096, 10, [] { return portald::common::TEST_systemAt(1'700'000'000); });
    }
    ~Harness()
    {
        handlers.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::string directory;
    job_registry_config_t config {};
    job_registry::host::CHostOps hostOps;
    job_registry::registry::TaskRegistry registry;
    job_registry::cache::PendingCache pending;
    std::unique_ptr<job_registry::storage::SqliteTaskStore> store;
    std::unique_ptr<ApiHandlers> handlers;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    if (size == 0)
    {
        return 0;
    }
    const Route route = ROUTES[data[0] % (sizeof(ROUTES) / sizeof(ROUTES[0]))];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!json_nesting::nestsWithin(text, 256))
    {
        return 0;
    }
    auto body = nlohmann::json::parse(text, nullptr, false, false);
    if (body.is_discarded())
    {
        return 0;
    }
    if (!body.is_object())
    {
        body = nlohmann::json::object();
    }
    try
    {
        const auto answer = ((*harness.handlers).*route)(body);
        (void)answer.body.dump();
    }
    catch (const std::exception&)
    {
        // The server answers these 500 (invalid UTF-8 refused by the serialiser, a store error).
    }
    return 0;
}
