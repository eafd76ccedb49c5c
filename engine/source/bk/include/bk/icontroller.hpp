// The backend's controller interface: a running policy that takes events and trace
// subscriptions, for the router's workers and the tester.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>

#include <base/error.hpp>

namespace json
{
class Json;
} // namespace json

namespace base
{
class Formula;
} // namespace base

namespace bk
{
// Receives (trace text, success) of every term run inside one traced asset.
using Subscriber = std::function<void(const std::string&, bool)>;
// Unique within the traced asset it was made for.
using Subscription = std::uint64_t;

// A running policy: events pushed in run through its whole graph on the calling
// thread, one at a time.
class IController
{
public:
    virtual ~IController() = default;

    virtual void ingest(std::shared_ptr<json::Json>&& event) = 0;
    // The event as the graph left it; after stop, the argument unprocessed.
    virtual std::shared_ptr<json::Json> ingestGet(std::shared_ptr<json::Json>&& event) = 0;

    virtual bool isAvailable() const = 0;
    // Live from construction: start does nothing.
    virtual void start() = 0;
    // Closes the input: later events are not run.
    virtual void stop() = 0;
    virtual std::string printGraph() const = 0;

    // The traceable names as given at construction.
    virtual const std::unordered_set<std::string>& getTraceables() const = 0;

    // Errors: "Traceable not found", "Subscription already exists". A subscriber
    // must not change the subscriptions of its own controller.
    virtual std::variant<Subscription, base::Error> subscribe(const std::string& traceable,
                                                              const Subscriber& subscriber) = 0;
    // Unknown names and ids are ignored.
    virtual void unsubscribe(const std::string& traceable, Subscription id) = 0;
    virtual void unsubscribeAll() = 0;
};

class IControllerMaker
{
public:
    virtual ~IControllerMaker() = default;

    // Throws when the graph cannot be built. endCallback, when not empty, runs
    // after every event has been through the whole graph.
    virtual std::shared_ptr<IController> create(const std::shared_ptr<base::Formula>& expression,
                                                const std::unordered_set<std::string>& traceables,
                                                const std::function<void()>& endCallback) = 0;
};
} // namespace bk
