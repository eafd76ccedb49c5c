// The controller that runs one policy's graph, built once, on the pushing thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <bk/icontroller.hpp>

#include "rx/exprBuilder.hpp"
#include "rx/tracer.hpp"

namespace bk::rx
{
// Runs one policy's graph, built once at construction, on the pushing thread.
class Controller final : public IController
{
public:
    Controller(const std::shared_ptr<base::Formula>& expression,
               const std::unordered_set<std::string>& traceables,
               const std::function<void()>& endCallback);
    ~Controller() override;

    void ingest(std::shared_ptr<json::Json>&& event) override;
    std::shared_ptr<json::Json> ingestGet(std::shared_ptr<json::Json>&& event) override;

    bool isAvailable() const override { return true; }
    void start() override {}
    void stop() override;
    std::string printGraph() const override { return "TODO"; }

    const std::unordered_set<std::string>& getTraceables() const override { return m_traceables; }

    std::variant<Subscription, base::Error> subscribe(const std::string& traceable,
                                                      const Subscriber& subscriber) override;
    void unsubscribe(const std::string& traceable, Subscription id) override;
    void unsubscribeAll() override;

private:
    // Runs the item through the graph and the end callback.
    void run(detail::Item& item) const;

    // Keyed by views of m_traceables' names: declared after them.
    std::unordered_set<std::string> m_traceables;
    detail::Tracers m_tracers;
    detail::Program m_program;
    std::function<void()> m_endCallback;
    std::atomic<bool> m_open {true};
};
} // namespace bk::rx
