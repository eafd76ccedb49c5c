#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include <base/error.hpp>

namespace json
{
class Json;
} // namespace json

namespace router::test
{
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
