#pragma once
#include <router/ingestEvent.hpp>

namespace router
{
// What the ingest path needs of the orchestrator.
class IRouterAPI
{
public:
    virtual ~IRouterAPI() = default;

    // Never blocks: when the production queue is full the event is dropped and
    // counted by the router. Safe for concurrent producers.
    virtual void postEvent(IngestEvent&& event) = 0;
};
} // namespace router
