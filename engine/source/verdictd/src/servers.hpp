// The engine's running servers and their start, with the API payload limit.
#pragma once
#include <memory>
#include <string>

namespace conf
{
class Conf;
} // namespace conf
namespace httpsrv
{
class Server;
} // namespace httpsrv
namespace agentcache
{
class AgentMetadataCache;
} // namespace agentcache
namespace fastmetrics
{
class IManager;
} // namespace fastmetrics

namespace verdictd
{
class StackExecutor;
struct Components;

struct Servers
{
    std::shared_ptr<httpsrv::Server> api;
    // The metrics routes keep weak references: this holder keeps them valid.
    std::shared_ptr<fastmetrics::IManager> metrics;
    // Empty without event processing.
    std::shared_ptr<httpsrv::Server> events;
    std::shared_ptr<agentcache::AgentMetadataCache> agentCache;
};

// The API server with its routes, and with event processing the event server;
// both serve when this returns. Each is stopped by its exit handler.
Servers startServers(const conf::Conf& options,
                     const Components& components,
                     StackExecutor& exitHandlers,
                     const std::string& startTime);

// The API payload limit; a negative option is warned about and means no limit.
size_t apiPayloadLimit(const conf::Conf& options);
} // namespace verdictd
