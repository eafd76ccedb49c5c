#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include <base/error.hpp>
#include <bk/icontroller.hpp>

namespace bk::rx::detail
{
// The trace subscribers of one asset.
class Tracer
{
public:
    // listeners counts the subscriptions of every tracer that shares it.
    explicit Tracer(std::shared_ptr<std::atomic<std::size_t>> listeners = std::make_shared<std::atomic<std::size_t>>(0))
        : m_listeners(std::move(listeners))
    {
    }

    const std::shared_ptr<std::atomic<std::size_t>>& listeners() const { return m_listeners; }

    std::variant<Subscription, base::Error> subscribe(const Subscriber& subscriber)
    {
        std::unique_lock lock(m_mutex);
        // Taken before the check: a refused id is not handed out again.
        const auto id = m_nextId++;
        if (m_subscribers.contains(id))
        {
            return base::Error {"Subscription already exists"};
        }
        m_subscribers.emplace(id, subscriber);
        m_count.store(m_subscribers.size(), std::memory_order_release);
        m_listeners->fetch_add(1, std::memory_order_release);
        return id;
    }

    void unsubscribe(Subscription id)
    {
        std::unique_lock lock(m_mutex);
        if (m_subscribers.erase(id) != 0)
        {
            m_listeners->fetch_sub(1, std::memory_order_release);
        }
        m_count.store(m_subscribers.size(), std::memory_order_release);
    }

    void unsubscribeAll()
    {
        std::unique_lock lock(m_mutex);
        m_listeners->fetch_sub(m_subscribers.size(), std::memory_order_release);
        m_subscribers.clear();
        m_count.store(0, std::memory_order_release);
    }

    // Every term publishes: with nobody listening this is the whole cost.
    bool hasSubscribers() const { return m_count.load(std::memory_order_acquire) != 0; }

    // Calls every subscriber; one that throws is handed to onThrow with its
    // text and the others still run.
    template<typename OnThrow>
    void publish(const std::string& text, bool success, OnThrow&& onThrow) const
    {
        std::shared_lock lock(m_mutex);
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
    std::unordered_map<Subscription, Subscriber> m_subscribers;
    Subscription m_nextId {0};
    mutable std::shared_mutex m_mutex;
    std::atomic<std::size_t> m_count {0};
    std::shared_ptr<std::atomic<std::size_t>> m_listeners;
};
} // namespace bk::rx::detail
