// The test types of the router API: sessions, run options and trace levels,
// asset traces, the run's output and its callback.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include <base/error.hpp>
#include <cmstore/namespaceId.hpp>
#include <router/entryState.hpp>

namespace json
{
class Json;
} // namespace json

namespace router::test
{
// Request to add a test session.
struct EntryPost
{
    std::string name;
    cm::store::NamespaceId namespaceId;
    std::optional<std::string> description;
    // Kept and reported; nothing acts on it here.
    std::size_t lifetime;
};

// A test session as the session table lists it.
struct Entry : EntryPost
{
    State state {State::DISABLED};
    // Seconds since the epoch of the last use; 0 for a new session.
    std::uint64_t lastUse {0};
    // Of the policy the session was built from; empty without one.
    std::string hash;
};

// Options of one test run.
struct Options
{
    enum class TraceLevel : uint8_t
    {
        NONE = 0,
        ASSET_ONLY = 1,
        ALL = 2
    };

    TraceLevel traceLevel {TraceLevel::NONE};
    // Assets whose traces are wanted.
    std::unordered_set<std::string> assets;
    // Session that runs the event.
    std::string environmentName;
};

// Traces one asset reported during a run.
struct AssetTrace
{
    std::string asset;
    // The asset reported "SUCCESS".
    bool success {false};
    std::vector<std::string> traces;
};

// Result of one test run.
struct Output
{
    std::shared_ptr<json::Json> event;
    std::list<AssetTrace> traces;
};

using TestCallback = std::function<void(std::variant<Output, base::Error>&&)>;

// Element of the tester's queue: event, options and the callback that gets the result.
using TestRequest = std::shared_ptr<std::tuple<std::shared_ptr<json::Json>, Options, TestCallback>>;
} // namespace router::test
