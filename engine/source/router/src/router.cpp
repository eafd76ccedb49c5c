// One worker's route table: adds, removals, rebuilds, priorities and hot swaps,
// and running each event through the enabled routes in priority order.
#include "router.hpp"

#include <mutex>

#include <fmt/format.h>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/utils/timeUtils.hpp>

namespace router
{
namespace
{
const base::Error NOT_FOUND {"The route not exist"};
} // namespace

Router::Router(std::shared_ptr<EnvironmentBuilder> environmentBuilder)
    : m_environmentBuilder(std::move(environmentBuilder))
{
}

// The environment is built before the other overload takes m_mutex, so a slow build does not hold
// up events. With ignoreFail set, a failed build passes a null environment on and the route is
// still added.
std::optional<base::Error> Router::addEntry(const prod::EntryPost& entry, bool ignoreFail)
{
    std::unique_ptr<Environment> environment;
    try
    {
        environment = m_environmentBuilder->create(entry.namespaceId);
    }
    catch (const std::exception& e)
    {
        if (!ignoreFail)
        {
            return base::Error {fmt::format("Failed to create the route: {}", e.what())};
        }
        // Kept, disabled: the route takes no event until it is rebuilt, and the operator must know why.
        LOG_ERROR("[Router] Route '{}' (namespace '{}') could not be built and takes no events until it is "
                  "rebuilt: {}",
                  entry.name,
                  entry.namespaceId.toStr(),
                  e.what());
    }
    return addEntry(entry, std::move(environment));
}

std::optional<base::Error> Router::addEntry(const prod::EntryPost& entry, std::unique_ptr<Environment> environment)
{
    // Declared before the lock, so on a refused add the lock is released first and the environment
    // is destroyed after it.
    Route route {prod::Entry {entry, State::DISABLED, 0, {}}, std::move(environment)};
    if (route.environment)
    {
        route.entry.hash = route.environment->hash;
    }

    std::unique_lock lock(m_mutex);
    if (m_index.contains(entry.name))
    {
        return base::Error {"The name of the route is already in use"};
    }
    auto position = m_routes.begin();
    // Keeps m_routes in ascending priority and finds duplicates in the same pass. With 10, 20 and
    // 30 present, adding 25 stops at 30 and goes in before it; adding 20 meets the existing 20 and
    // is refused.
    for (; position != m_routes.end() && position->entry.priority <= entry.priority; ++position)
    {
        if (position->entry.priority == entry.priority)
        {
            return base::Error {"The priority of the route  is already in use"};
        }
    }
    const auto inserted = m_routes.insert(position, std::move(route));
    // The index holds list iterators, which stay valid while other routes are inserted or erased.
    m_index.emplace(entry.name, inserted);
    return std::nullopt;
}

// A null result covers both an unknown name and a route that has no environment.
std::unique_ptr<Environment> Router::shareEnvironment(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end() || !found->second->environment)
    {
        return nullptr;
    }
    return found->second->environment->share();
}

std::optional<base::Error> Router::removeEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        return NOT_FOUND;
    }
    // Disabling first takes the route out of m_enabled; erasing an enabled route directly would
    // leave the count one too high. The list element goes before the index entry, because the
    // iterator to it is stored there.
    setEnabled(*found->second, false);
    m_routes.erase(found->second);
    m_index.erase(found);
    return std::nullopt;
}

// The environment must not be null, since its hash is read at once. The state is left alone: an
// enabled route carries on with the new environment, a disabled one still waits for enableEntry.
std::optional<base::Error> Router::rebuildEntry(const std::string& name, std::unique_ptr<Environment> environment)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        return NOT_FOUND;
    }
    auto& route = *found->second;
    route.entry.hash = environment->hash;
    route.environment = std::move(environment);
    route.entry.lastUpdate = base::time::nowSeconds();
    return std::nullopt;
}

std::optional<base::Error> Router::enableEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        return NOT_FOUND;
    }
    auto& route = *found->second;
    // Upholds a rule dispatch relies on: it dereferences the environment of an ENABLED route
    // without a check.
    if (!route.environment)
    {
        return base::Error {"The route is not buided"};
    }
    setEnabled(route, true);
    route.entry.lastUpdate = base::time::nowSeconds();
    return std::nullopt;
}

std::optional<base::Error> Router::changePriority(const std::string& name, std::size_t priority)
{
    if (priority == 0)
    {
        return base::Error {"Priority of the route cannot be 0"};
    }
    if (priority > MAX_PRIORITY)
    {
        return base::Error {fmt::format("Priority of the route cannot be greater than {}", MAX_PRIORITY)};
    }

    std::unique_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        return NOT_FOUND;
    }
    // Without this return the loop below would meet the route itself and report its own priority
    // as taken.
    if (found->second->entry.priority == priority)
    {
        return std::nullopt;
    }
    auto position = m_routes.begin();
    // The route being moved is still in the list under its old priority. With 10, 20 and 30,
    // changing 10 to 25 stops at 30 and gives 20, 25, 30; changing 30 to 25 stops at the route
    // itself, and the splice leaves it in place.
    for (; position != m_routes.end() && position->entry.priority <= priority; ++position)
    {
        if (position->entry.priority == priority)
        {
            return base::Error {"Failed to change the priority, it is already in use"};
        }
    }
    // splice keeps the element, so the index entry stays valid.
    m_routes.splice(position, m_routes, found->second);
    found->second->entry.priority = priority;
    return std::nullopt;
}

std::list<prod::Entry> Router::getEntries() const
{
    std::shared_lock lock(m_mutex);
    std::list<prod::Entry> entries;
    for (const auto& route : m_routes)
    {
        entries.push_back(route.entry);
    }
    return entries;
}

std::variant<prod::Entry, base::Error> Router::getEntry(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        return NOT_FOUND;
    }
    return found->second->entry;
}

std::optional<base::Error> Router::hotSwapNamespace(const std::string& name,
                                                    const cm::store::NamespaceId& namespaceId,
                                                    std::unique_ptr<Environment> environment)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_index.find(name);
    if (found == m_index.end())
    {
        // Unlocking first keeps the teardown of the unused environment from blocking other
        // callers.
        lock.unlock();
        environment.reset();
        return base::Error {"The route was removed during hot swap"};
    }
    auto& route = *found->second;
    route.entry.hash = environment->hash;
    route.environment = std::move(environment);
    route.entry.namespaceId = namespaceId;
    route.entry.lastUpdate = base::time::nowSeconds();
    // A swap also enables a route that was disabled, which is allowed now that its environment is
    // in place.
    setEnabled(route, true);
    return std::nullopt;
}

// Counts only real changes of state, so enabling a route twice adds one, not two. Callers must
// hold m_mutex exclusively, because dispatch reads the state and m_enabled under a shared lock.
void Router::setEnabled(Route& route, bool enabled)
{
    const auto wasEnabled = route.entry.state == State::ENABLED;
    if (wasEnabled == enabled)
    {
        return;
    }
    route.entry.state = enabled ? State::ENABLED : State::DISABLED;
    enabled ? ++m_enabled : --m_enabled;
}

void Router::ingest(std::shared_ptr<json::Json>&& event)
{
    // This path skips the lock, so t_held may name this router only while the current thread
    // already holds m_mutex; locking a std::shared_mutex again on the same thread is undefined
    // behaviour.
    if (t_held == this)
    {
        dispatch(std::move(event));
        return;
    }
    std::shared_lock lock(m_mutex);
    dispatch(std::move(event));
}

void Router::dispatch(std::shared_ptr<json::Json>&& event)
{
    // m_enabled must equal the number of ENABLED routes: the loop uses it to stop early and to
    // spot the last receiver. With three enabled, the first two get copies and the third gets the
    // original, which saves one copy. A count too low would leave routes without the event.
    auto remaining = m_enabled;
    for (const auto& route : m_routes)
    {
        if (remaining == 0)
        {
            break;
        }
        if (route.entry.state != State::ENABLED)
        {
            continue;
        }
        // Copies come from the event as it arrived: no route sees another's changes.
        if (--remaining == 0)
        {
            route.environment->controller->ingest(std::move(event));
        }
        else
        {
            route.environment->controller->ingest(std::make_shared<json::Json>(*event));
        }
    }
    // Testing m_enabled keeps a delivered event out of this trace, since passing the pointer as an
    // rvalue does not by itself empty it.
    if (event && m_enabled == 0)
    {
        LOG_TRACE("Event not processed: {}", event->str());
    }
}
} // namespace router
