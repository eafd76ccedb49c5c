// TaskRegistry: the registered types checked (names, handlers, groups) and looked up.
#include <job_registry/taskRegistry.hpp>

#include <stdexcept>

namespace job_registry::registry
{
namespace
{
std::string typeError(const std::string& name, const char* problem)
{
    return "task type '" + name + "' " + problem;
}
} // namespace

// Checks each type in turn and throws at the first violation, so a registry that exists has
// unique, non-empty names, a handler for each type, positive caps and budgets, and one cap per
// group.
TaskRegistry::TaskRegistry(RetryPolicy policy, std::vector<TaskTypeDescriptor> descriptors)
    : m_policy(policy)
    , m_descriptors(std::move(descriptors))
{
    for (std::size_t index = 0; index < m_descriptors.size(); ++index)
    {
        auto& descriptor = m_descriptors[index];
        if (descriptor.name.empty())
        {
            throw std::invalid_argument("task type registered with an empty name");
        }
        // Comparing with the earlier entries alone is enough, since each pair is met once, when
        // its later member is checked.
        for (std::size_t earlier = 0; earlier < index; ++earlier)
        {
            if (m_descriptors[earlier].name == descriptor.name)
            {
                throw std::invalid_argument(typeError(descriptor.name, "registered twice"));
            }
        }
        if (!descriptor.handler)
        {
            throw std::invalid_argument(typeError(descriptor.name, "has no handler"));
        }
        if (descriptor.concurrency < 1)
        {
            throw std::invalid_argument(typeError(
                descriptor.name,
                "has a concurrency cap below one, which would make it unrunnable while its rows accumulate forever"));
        }
        if (descriptor.watchdogBudget <= 0)
        {
            throw std::invalid_argument(
                typeError(descriptor.name, "has no watchdog budget; the stall predicate would then fire on healthy work"));
        }
        // Must come before the cap check below. A type without a group then claims its own name as
        // one, and another type that joins that group has to declare the same cap.
        if (descriptor.group.empty())
        {
            descriptor.group = descriptor.name;
        }
        // emplace leaves an existing entry alone and returns it, so the first type of a group sets
        // the cap and later ones are compared with it. Two "rotation" types with caps 1 and 1
        // pass; 1 and 2 throw.
        const auto [cap, inserted] = m_groupCaps.emplace(descriptor.group, descriptor.concurrency);
        if (!inserted && cap->second != descriptor.concurrency)
        {
            throw std::invalid_argument("concurrency group '" + descriptor.group + "' is declared with two different caps ("
                                        + std::to_string(cap->second) + " and "
                                        + std::to_string(descriptor.concurrency)
                                        + "); there is no defensible way to resolve that");
        }
    }
}

// Returns nullptr for an unknown name. The pointer refers into m_descriptors, so it is valid only
// as long as this registry and its vector stay in place.
const TaskTypeDescriptor* TaskRegistry::find(std::string_view name) const
{
    for (const auto& descriptor : m_descriptors)
    {
        if (descriptor.name == name)
        {
            return &descriptor;
        }
    }
    return nullptr;
}

// Copies the names in registration order. The constructor has ruled out empty and repeated ones,
// so the caller gets a distinct list that does not depend on the registry's lifetime.
std::vector<std::string> TaskRegistry::typeNames() const
{
    std::vector<std::string> names;
    names.reserve(m_descriptors.size());
    for (const auto& descriptor : m_descriptors)
    {
        names.push_back(descriptor.name);
    }
    return names;
}

} // namespace job_registry::registry
