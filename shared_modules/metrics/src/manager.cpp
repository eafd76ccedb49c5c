// The metrics registry: metrics created once by name with their first metadata, pulled
// ones, lookups, and disabling.
#include <metrics/manager.hpp>

#include <metric_types/atomicCounter.hpp>
#include <metric_types/atomicGaugeInt.hpp>
#include <metric_types/atomicHistogram.hpp>
#include <metric_types/pullMetric.hpp>

namespace kelto::metrics
{
// Builds the step that stores a new metric's description and unit, to be handed to the registry
// together with the creation request. Because the step is passed along rather than run here, a
// second request for a known name leaves the first metadata in place.
std::function<void()>
Manager::metadataOf(const std::string& name, const std::string& description, const std::string& unit)
{
    // With both texts empty no step is made and m_metadata gets no entry. One filled text is
    // enough to store both, so "" with "ms" is kept.
    if (description.empty() && unit.empty())
    {
        return {};
    }
    // The closure holds references to the caller's strings, so it must run before that caller's
    // registry call returns and must not be stored.
    return [this, &name, &description, &unit] { m_metadata[name] = Metadata {description, unit}; };
}

std::shared_ptr<ICounter>
Manager::getOrCreateCounter(const std::string& name, const std::string& description, const std::string& unit)
{
    return m_registry.getOrCreate<ICounter, AtomicCounter>(name, metadataOf(name, description, unit));
}

std::shared_ptr<IGaugeInt>
Manager::getOrCreateGaugeInt(const std::string& name, const std::string& description, const std::string& unit)
{
    return m_registry.getOrCreate<IGaugeInt, AtomicGaugeInt>(name, metadataOf(name, description, unit));
}

std::shared_ptr<IHistogram>
Manager::getOrCreateHistogram(const std::string& name, const std::string& description, const std::string& unit)
{
    return m_registry.getOrCreate<IHistogram, AtomicHistogram>(name, metadataOf(name, description, unit));
}

void Manager::registerPullMetric(const std::string& name,
                                 std::function<unsigned long()> callback,
                                 const std::string& description,
                                 const std::string& unit)
{
    // A taken name leaves the existing metric untouched and raises no error, unlike the
    // getOrCreate methods, which throw for a name of another kind.
    m_registry.addIfAbsent(
        name,
        [&] { return std::make_shared<PullMetric<unsigned long>>(name, std::move(callback)); },
        metadataOf(name, description, unit));
}

void Manager::registerPullMetricDouble(const std::string& name,
                                       std::function<double()> callback,
                                       const std::string& description,
                                       const std::string& unit)
{
    m_registry.addIfAbsent(
        name,
        [&] { return std::make_shared<PullMetric<double>>(name, std::move(callback)); },
        metadataOf(name, description, unit));
}

std::shared_ptr<IMetric> Manager::get(const std::string& name) const
{
    return m_registry.get(name);
}

IManager::Metadata Manager::getMetadata(const std::string& name) const
{
    return m_registry.whileLocked(
        [&]
        {
            // A find, not operator[], keeps the lookup from inserting an entry. The result is
            // copied while the registry is locked, so no reference into the map escapes.
            auto it = m_metadata.find(name);
            return it == m_metadata.end() ? Metadata {} : it->second;
        });
}

bool Manager::exists(const std::string& name) const
{
    return m_registry.exists(name);
}

std::vector<std::string> Manager::getAllNames() const
{
    return m_registry.names();
}

size_t Manager::count() const
{
    return m_registry.size();
}

void Manager::enableAll()
{
    m_registry.setEnabled(true);
}

void Manager::disableAll()
{
    m_registry.setEnabled(false);
}

bool Manager::isEnabled() const
{
    return m_registry.enabled();
}

void Manager::clear()
{
    // Metadata has to go along with the entries: a later "c" created with empty texts stores
    // nothing, and would otherwise show the old description.
    m_registry.clear([this] { m_metadata.clear(); });
}

} // namespace kelto::metrics
