// TaskMetrics: the instruments registered once per type and the events counted on them.
#include <job_registry/taskMetrics.hpp>

#include <stdexcept>

namespace job_registry::metrics
{
namespace
{
using kelto::metrics::ICounter;
using kelto::metrics::IManager;

// The type and the outcome text are appended to these prefixes, as in
// "job_registry.manager_tasks.created.vd_scan.coalesced". Changing a prefix renames the metric for
// whoever reads it.
constexpr const char* CREATED_PREFIX = "job_registry.manager_tasks.created.";
constexpr const char* RETIRED_PREFIX = "job_registry.manager_tasks.retired.";
constexpr const char* OUTCOME_PREFIX = "job_registry.handler.outcome.";
constexpr const char* UNKNOWN_TYPE = "unknown";
// The position here is the slot in TypeCounters::retired. The constructor fills the slots and
// taskRetired picks them by this same array, so both follow a reordering. Pending and Claimed are
// left out because a task in those states has not retired.
constexpr std::array<TaskStatus, 4> RETIRED_STATUSES {
    TaskStatus::Completed, TaskStatus::Failed, TaskStatus::DeadLetter, TaskStatus::Superseded};

std::shared_ptr<ICounter> counter(IManager& manager, std::string name, const char* description)
{
    return manager.getOrCreateCounter(name, description, "count");
}

// Slot numbers are the integer values of CreateResult, which increment later uses as the index.
// Slot 1, for instance, is named "coalesced". A new enum value needs a larger array here and a
// text in toString, otherwise increment drops it.
std::array<std::shared_ptr<ICounter>, 4> createdCounters(IManager& manager, const std::string& type)
{
    std::array<std::shared_ptr<ICounter>, 4> counters;
    for (std::size_t index = 0; index < counters.size(); ++index)
    {
        counters[index] = counter(manager,
                                  CREATED_PREFIX + type + "." + std::string(toString(static_cast<CreateResult>(index))),
                                  "Manager task create requests by outcome");
    }
    return counters;
}

// A value past the end is dropped instead of read out of bounds. A negative enum value becomes a
// huge size_t in the cast and is dropped as well.
template<typename Counters, typename Index>
void increment(const Counters& counters, Index value, std::uint64_t by = 1)
{
    const auto index = static_cast<std::size_t>(value);
    if (index < counters.size())
    {
        counters[index]->add(by);
    }
}
} // namespace

// Creates the instruments up front, so the recording methods only look them up and a type missing
// from typeNames never gets counters of its own. The manager is dereferenced here without a check
// and must not be null.
TaskMetrics::TaskMetrics(std::shared_ptr<IManager> manager, const std::vector<std::string>& typeNames)
    : m_manager(std::move(manager))
{
    for (const auto& type : typeNames)
    {
        // A real type of this name would get the same counter names as m_unknownCreated, and the
        // two counts would merge.
        if (type == UNKNOWN_TYPE)
        {
            throw std::invalid_argument("task type name 'unknown' is reserved for the metrics bucket");
        }
        // A repeated name keeps the counters of its first occurrence.
        if (m_byType.contains(type))
        {
            continue;
        }
        TypeCounters counters;
        counters.created = createdCounters(*m_manager, type);
        for (std::size_t index = 0; index < RETIRED_STATUSES.size(); ++index)
        {
            counters.retired[index] = counter(*m_manager,
                                              RETIRED_PREFIX + type + "." + std::string(toString(RETIRED_STATUSES[index])),
                                              "Manager task outcomes");
        }
        for (std::size_t index = 0; index < counters.outcomes.size(); ++index)
        {
            counters.outcomes[index] = counter(*m_manager,
                                               OUTCOME_PREFIX + type + "." + std::string(toString(static_cast<Outcome>(index))),
                                               "Manager task outcomes");
        }
        m_byType.emplace(type, std::move(counters));
    }
    // Only creations have a fallback bucket. It is built by the same helper, so its slots match
    // those of the per-type arrays.
    m_unknownCreated = createdCounters(*m_manager, UNKNOWN_TYPE);
    m_handlerDuration = m_manager->getOrCreateHistogram(
        "job_registry.handler.duration", "Manager task handler execution time", "microseconds");
    m_busyWorkers = m_manager->getOrCreateGaugeInt(
        "job_registry.executor.busy_workers", "Executor workers currently running a handler", "workers");
    m_agentTasksCreated = counter(*m_manager, "job_registry.agent_tasks.created", "Agent tasks stored");
    m_agentTasksDelivered = counter(*m_manager, "job_registry.agent_tasks.delivered", "Agent tasks handed to a poller");
    m_tasksReclaimed = counter(
        *m_manager, "job_registry.manager_tasks.reclaimed", "Claimed rows the ownership sweep returned to pending");
}

// Gives nullptr for a type the constructor was not told about, and each caller handles that
// itself: taskCreated uses the shared bucket, while taskRetired and handlerRan skip the per-type
// count. The pointer refers into m_byType, so it must not outlive that entry.
const TaskMetrics::TypeCounters* TaskMetrics::countersFor(std::string_view type) const
{
    const auto found = m_byType.find(type);
    return found == m_byType.end() ? nullptr : &found->second;
}

void TaskMetrics::taskCreated(std::string_view type, CreateResult result)
{
    const auto* counters = countersFor(type);
    increment(counters ? counters->created : m_unknownCreated, result);
}

void TaskMetrics::taskRetired(std::string_view type, TaskStatus status)
{
    const auto* counters = countersFor(type);
    if (counters == nullptr)
    {
        return;
    }
    // A status that is not in the list, such as Pending, matches nothing and is silently not
    // counted.
    for (std::size_t index = 0; index < RETIRED_STATUSES.size(); ++index)
    {
        if (RETIRED_STATUSES[index] == status)
        {
            counters->retired[index]->add(1);
        }
    }
}

void TaskMetrics::handlerRan(std::string_view type, Outcome outcome, std::uint64_t micros)
{
    // One histogram serves all types, so the duration is recorded before the lookup and includes
    // runs of unregistered types.
    m_handlerDuration->observe(micros);
    if (const auto* counters = countersFor(type))
    {
        increment(counters->outcomes, outcome);
    }
}

void TaskMetrics::agentTaskCreated()
{
    m_agentTasksCreated->add(1);
}

void TaskMetrics::agentTasksDelivered(std::uint64_t count)
{
    m_agentTasksDelivered->add(count);
}

void TaskMetrics::setBusyWorkers(std::int64_t busy)
{
    m_busyWorkers->set(busy);
}

void TaskMetrics::tasksReclaimed(std::uint64_t count)
{
    m_tasksReclaimed->add(count);
}

void TaskMetrics::registerPull(const std::string& name,
                               std::function<std::uint64_t()> fn,
                               const std::string& description,
                               const std::string& unit)
{
    // The callback is stored and runs when the metric is pulled, not here, so whatever fn refers
    // to must stay alive for as long as the manager may call it.
    m_manager->registerPullMetric(name, [fn = std::move(fn)] { return static_cast<unsigned long>(fn()); }, description, unit);
}

} // namespace job_registry::metrics
