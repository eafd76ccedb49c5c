// The route table of one production worker and the dispatch of its events.
#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <base/error.hpp>
#include <router/prodTypes.hpp>

#include "environment.hpp"

namespace json
{
class Json;
} // namespace json

namespace router
{
// The routes of one production worker and the dispatcher of its events.
class IRouter
{
public:
    virtual ~IRouter() = default;

    // Builds the environment first; a failed build is kept as a route without
    // one when ignoreFail is set. The route starts disabled.
    virtual std::optional<base::Error> addEntry(const prod::EntryPost& entry, bool ignoreFail) = 0;
    // The same with an environment built beforehand (may be empty).
    virtual std::optional<base::Error> addEntry(const prod::EntryPost& entry,
                                                std::unique_ptr<Environment> environment) = 0;
    virtual std::optional<base::Error> removeEntry(const std::string& name) = 0;
    // Replaces the environment with one built beforehand; the state stays.
    virtual std::optional<base::Error> rebuildEntry(const std::string& name,
                                                    std::unique_ptr<Environment> environment) = 0;
    virtual std::optional<base::Error> enableEntry(const std::string& name) = 0;
    virtual std::optional<base::Error> changePriority(const std::string& name, std::size_t priority) = 0;
    virtual std::list<prod::Entry> getEntries() const = 0;
    virtual std::variant<prod::Entry, base::Error> getEntry(const std::string& name) const = 0;
    // Moves the route to the namespace of an environment built beforehand and enables it.
    virtual std::optional<base::Error> hotSwapNamespace(const std::string& name,
                                                        const cm::store::NamespaceId& namespaceId,
                                                        std::unique_ptr<Environment> environment) = 0;

    // Another handle on the route's running build, for another worker; empty
    // when there is no such route or it has no build.
    virtual std::unique_ptr<Environment> shareEnvironment(const std::string& name) const = 0;

    // Hands the event to every enabled route in ascending priority, each on its own document.
    virtual void ingest(std::shared_ptr<json::Json>&& event) = 0;
};
} // namespace router
