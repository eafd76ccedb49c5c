// The route table of one production worker, ordered by priority.
#pragma once
#include <list>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "environmentBuilder.hpp"
#include "irouter.hpp"

namespace router
{
class Router final : public IRouter
{
public:
    static constexpr std::size_t MAX_PRIORITY = 1000;

    explicit Router(std::shared_ptr<EnvironmentBuilder> environmentBuilder);

    std::optional<base::Error> addEntry(const prod::EntryPost& entry, bool ignoreFail) override;
    std::optional<base::Error> addEntry(const prod::EntryPost& entry,
                                        std::unique_ptr<Environment> environment) override;
    std::optional<base::Error> removeEntry(const std::string& name) override;
    std::optional<base::Error> rebuildEntry(const std::string& name,
                                            std::unique_ptr<Environment> environment) override;
    std::optional<base::Error> enableEntry(const std::string& name) override;
    std::optional<base::Error> changePriority(const std::string& name, std::size_t priority) override;
    std::list<prod::Entry> getEntries() const override;
    std::variant<prod::Entry, base::Error> getEntry(const std::string& name) const override;
    std::optional<base::Error> hotSwapNamespace(const std::string& name,
                                                const cm::store::NamespaceId& namespaceId,
                                                std::unique_ptr<Environment> environment) override;
    std::unique_ptr<Environment> shareEnvironment(const std::string& name) const override;

    void ingest(std::shared_ptr<json::Json>&& event) override;

    // Runs `run` with the routes held as they are: what it ingests on this thread takes no
    // lock of its own, so a worker locks once a run of events, not once an event. A change
    // of the routes waits for the run's end.
    template<typename Run>
    void holdingRoutes(const Run& run)
    {
        if (t_held == this)
        {
            run();
            return;
        }
        std::shared_lock lock(m_mutex);
        const Held held(this);
        run();
    }

private:
    // Marks this thread as holding the routes of a router while it lives.
    class Held
    {
    public:
        explicit Held(const Router* router)
            : m_before(std::exchange(t_held, router))
        {
        }
        ~Held() { t_held = m_before; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        const Router* m_before;
    };

    // The router whose routes this thread holds, if any.
    static thread_local constinit inline const Router* t_held = nullptr;

    // Under the shared lock.
    void dispatch(std::shared_ptr<json::Json>&& event);
    struct Route
    {
        prod::Entry entry;
        std::unique_ptr<Environment> environment;
    };
    using Routes = std::list<Route>;

    // Under the exclusive lock.
    void setEnabled(Route& route, bool enabled);

    // In ascending priority, no two equal.
    Routes m_routes;
    std::unordered_map<std::string, Routes::iterator> m_index;
    // Routes in state enabled: the last one of an event gets the caller's document.
    std::size_t m_enabled {0};
    mutable std::shared_mutex m_mutex;
    std::shared_ptr<EnvironmentBuilder> m_environmentBuilder;
};
} // namespace router
