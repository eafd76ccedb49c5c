// The production side of the router for the engine's API and ingest endpoint:
// routes in namespaces, their priorities and hot swaps, and posting events.
#pragma once
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <cmstore/namespaceId.hpp>
#include <router/ingestEvent.hpp>
#include <router/prodTypes.hpp>

namespace router
{
enum class Admission
{
    Queued,
    // The production queue has no room for the whole batch now.
    QueueFull,
    // The batch holds more events or bytes than the queue ever takes.
    TooLarge
};

// Posting events and managing the production routes. Changes reach every
// router worker or none; failures are returned, never thrown.
class IRouterAPI
{
public:
    virtual std::optional<base::Error> postEntry(const prod::EntryPost& entry) = 0;
    virtual std::optional<base::Error> deleteEntry(const std::string& name) = 0;
    virtual std::variant<prod::Entry, base::Error> getEntry(const std::string& name) const = 0;
    // Moves the route to another namespace without a gap and enables it.
    virtual std::optional<base::Error> hotSwapNamespace(const std::string& name,
                                                        const cm::store::NamespaceId& namespaceId) = 0;
    virtual bool existsEntry(const std::string& name) const = 0;
    // Rebuilds the route's environment from its namespace and enables it.
    virtual std::optional<base::Error> reloadEntry(const std::string& name) = 0;
    virtual std::optional<base::Error> changeEntryPriority(const std::string& name, std::size_t priority) = 0;
    // In ascending priority.
    virtual std::list<prod::Entry> getEntries() const = 0;

    // Never blocks: when the production queue refuses the event it is dropped and
    // counted by the router. Safe for concurrent producers.
    virtual void postEvent(IngestEvent&& event) = 0;

    // Queues every event of the batch, in order, or none of them; never blocks.
    // The events stay with the caller unless queued. Safe for concurrent producers.
    virtual Admission postEvents(std::vector<IngestEvent>& batch) = 0;

    virtual ~IRouterAPI() = default;
};
} // namespace router
