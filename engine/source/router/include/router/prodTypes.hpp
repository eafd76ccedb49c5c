// The production route types of the router API: the request to add a route and the listed route.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <cmstore/namespaceId.hpp>
#include <router/entryState.hpp>

namespace router::prod
{
// Request to add a route.
struct EntryPost
{
    std::string name;
    cm::store::NamespaceId namespaceId;
    // 1 (runs first) to 1000.
    std::size_t priority;
    std::optional<std::string> description;
};

// A route as the route table lists it.
struct Entry : EntryPost
{
    State state {State::DISABLED};
    // Seconds since the epoch of the last enable, rebuild or namespace change; 0 for a new route.
    std::int64_t lastUpdate {0};
    // Of the policy the route's environment was built from; empty without one.
    std::string hash {};
};
} // namespace router::prod
