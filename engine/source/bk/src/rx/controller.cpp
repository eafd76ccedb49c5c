// The controller's event runs, stop, and trace subscriptions per traced asset.
#include "rx/controller.hpp"

namespace bk::rx
{
Controller::Controller(const std::shared_ptr<base::Formula>& expression,
                       const std::unordered_set<std::string>& traceables,
                       const std::function<void()>& endCallback)
    : m_traceables(traceables)
    , m_endCallback(endCallback)
{
    detail::Tracers tracers;
    detail::ExprBuilder::BuildParams params;
    params.tracers = &tracers;
    // The member is passed, not the argument: the tracer keys are views of these strings, so they
    // must live as long as m_tracers.
    params.traceables = &m_traceables;
    // A null or unsupported expression throws from here, and no controller comes to exist.
    m_program = detail::ExprBuilder::recBuild(expression, params);
    // Holds a tracer only for names the build met in the graph, so a listed traceable may still be
    // unknown to subscribe.
    m_tracers = std::move(tracers);
}

Controller::~Controller()
{
    stop();
}

void Controller::run(detail::Item& item) const
{
    // A throwing term only marks the item failed, so the end callback still runs after it.
    m_program.run(item);
    if (m_endCallback)
    {
        m_endCallback();
    }
}

void Controller::ingest(std::shared_ptr<json::Json>&& event)
{
    if (!m_open.load(std::memory_order_acquire))
    {
        return;
    }
    detail::Item item(std::move(event), true);
    run(item);
}

std::shared_ptr<json::Json> Controller::ingestGet(std::shared_ptr<json::Json>&& event)
{
    if (!m_open.load(std::memory_order_acquire))
    {
        return std::move(event);
    }
    detail::Item item(std::move(event), true);
    run(item);
    return item.popPayload();
}

void Controller::stop()
{
    // Does not wait: an event already past the check in ingest or ingestGet runs to its end,
    // callback included.
    m_open.store(false, std::memory_order_release);
}

std::variant<Subscription, base::Error> Controller::subscribe(const std::string& traceable,
                                                              const Subscriber& subscriber)
{
    // The map is filled only at construction, so finding a tracer needs no lock.
    const auto found = m_tracers.find(traceable);
    if (found == m_tracers.end())
    {
        return base::Error {"Traceable not found"};
    }
    return found->second->subscribe(subscriber);
}

void Controller::unsubscribe(const std::string& traceable, Subscription id)
{
    if (const auto found = m_tracers.find(traceable); found != m_tracers.end())
    {
        found->second->unsubscribe(id);
    }
}

void Controller::unsubscribeAll()
{
    for (const auto& [name, tracer] : m_tracers)
    {
        tracer->unsubscribeAll();
    }
}
} // namespace bk::rx
