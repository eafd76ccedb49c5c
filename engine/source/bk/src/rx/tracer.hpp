// The trace subscribers of one asset and the hub the tracers of a build share.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <bk/icontroller.hpp>

namespace bk::rx::detail
{
// What the tracers of one build share: the lock over their subscribers, taken
// only while someone listens or subscribes, and the count of their
// subscriptions.
struct TracerHub
{
    std::shared_mutex mutex;
    std::atomic<std::size_t> listeners {0};
};

// The trace subscribers of one asset. A controller holds one per asset and
// almost none is ever listened to: idle, it is a few words and no lock.
class Tracer
{
public:
    explicit Tracer(std::shared_ptr<TracerHub> hub = std::make_shared<TracerHub>())
        : m_hub(std::move(hub))
    {
    }

    const std::shared_ptr<TracerHub>& hub() const { return m_hub; }

    std::variant<Subscription, base::Error> subscribe(const Subscriber& subscriber)
    {
        std::unique_lock lock(m_hub->mutex);
        // Taken before the check: a refused id is not handed out again.
        const auto id = m_nextId++;
        if (find(id) != m_subscribers.end())
        {
            return base::Error {"Subscription already exists"};
        }
        m_subscribers.emplace_back(id, subscriber);
        m_count.store(m_subscribers.size(), std::memory_order_release);
        m_hub->listeners.fetch_add(1, std::memory_order_release);
        return id;
    }

    void unsubscribe(Subscription id)
    {
        std::unique_lock lock(m_hub->mutex);
        if (const auto found = find(id); found != m_subscribers.end())
        {
            m_subscribers.erase(found);
            m_hub->listeners.fetch_sub(1, std::memory_order_release);
        }
        m_count.store(m_subscribers.size(), std::memory_order_release);
    }

    void unsubscribeAll()
    {
        std::unique_lock lock(m_hub->mutex);
        m_hub->listeners.fetch_sub(m_subscribers.size(), std::memory_order_release);
        m_subscribers.clear();
        m_subscribers.shrink_to_fit();
        m_count.store(0, std::memory_order_release);
    }

    // Every term publishes: with nobody listening this is the whole cost.
    bool hasSubscribers() const { return m_count.load(std::memory_order_acquire) != 0; }

    // Calls every subscriber, in the order they subscribed; one that throws
    // is handed to onThrow with its text and the others still run.
    template<typename OnThrow>
    void publish(const std::string& text, bool success, OnThrow&& onThrow) const
    {
        std::shared_lock lock(m_hub->mutex);
        for (const auto& [id, subscriber] : m_subscribers)
        {
            try
            {
                subscriber(text, success);
            }
            catch (const std::exception& e)
            {
                onThrow(e.what());
            }
            catch (...)
            {
                onThrow("unknown exception");
            }
        }
    }

private:
    using Subscribers = std::vector<std::pair<Subscription, Subscriber>>;

    Subscribers::iterator find(Subscription id)
    {
        return std::find_if(m_subscribers.begin(), m_subscribers.end(), [id](const auto& entry) { return entry.first == id; });
    }

    Subscribers m_subscribers;
    Subscription m_nextId {0};
    std::atomic<std::size_t> m_count {0};
    std::shared_ptr<TracerHub> m_hub;
};
} // namespace bk::rx::detail
