// The test side of the router for the engine's API: test sessions and test runs
// answered through a future or a callback.
#pragma once
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include <base/error.hpp>
#include <router/testTypes.hpp>

namespace router
{
// Test sessions and test runs. Failures are returned, never thrown.
class ITesterAPI
{
public:
    virtual std::optional<base::Error> postTestEntry(const test::EntryPost& entry) = 0;
    virtual std::optional<base::Error> deleteTestEntry(const std::string& name) = 0;
    virtual std::variant<test::Entry, base::Error> getTestEntry(const std::string& name) const = 0;
    virtual std::optional<base::Error> reloadTestEntry(const std::string& name) = 0;
    virtual std::optional<base::Error> renameTestEntry(const std::string& from, const std::string& to) = 0;
    virtual std::list<test::Entry> getTestEntries() const = 0;

    // The result arrives through the future.
    virtual std::future<std::variant<test::Output, base::Error>> ingestTest(std::shared_ptr<json::Json>&& event,
                                                                           const test::Options& options) = 0;
    // The result arrives through the callback, on the tester's thread; an
    // error returned here means the callback is never called.
    virtual std::optional<base::Error>
    ingestTest(std::shared_ptr<json::Json>&& event, const test::Options& options, test::TestCallback callback) = 0;

    virtual std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string& name) const = 0;
    // How long callers wait for a run, in milliseconds.
    virtual std::int64_t getTestTimeout() const = 0;

    virtual ~ITesterAPI() = default;
};
} // namespace router
