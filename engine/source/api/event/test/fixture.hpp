// The ingest tests' kit: metrics environment, mock router and dumper, a sample header
// and a cache.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <agentcache/agentMetadataCache.hpp>
#include <base/json.hpp>
#include <base/logging/managerLog.hpp>
#include <dumper/iDumper.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <router/iRouterAPI.hpp>
#include <testutils/logCapture.hpp>

namespace eventtest
{
// Metrics registry for the process; log records to standard error only.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Has to run before a test builds a handler: pushEvent fetches its counters from this
        // registry when it is called, not on the first request.
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        // Standard error is what the tests capture to check the handler's log lines.
        base::logging::setManagerLogDeps(testutils::stderrOnly(), {});
    }
};

// Of these methods the ingest handler calls only postEvents.
class MockRouter : public router::IRouterAPI
{
public:
    MOCK_METHOD(std::optional<base::Error>, postEntry, (const router::prod::EntryPost&), (override));
    MOCK_METHOD(std::optional<base::Error>, deleteEntry, (const std::string&), (override));
    // The return type stands in its own parentheses because the comma in the variant would
    // otherwise split the macro's arguments.
    MOCK_METHOD((std::variant<router::prod::Entry, base::Error>), getEntry, (const std::string&), (const, override));
    MOCK_METHOD(std::optional<base::Error>,
                hotSwapNamespace,
                (const std::string&, const cm::store::NamespaceId&),
                (override));
    MOCK_METHOD(bool, existsEntry, (const std::string&), (const, override));
    MOCK_METHOD(std::optional<base::Error>, reloadEntry, (const std::string&), (override));
    MOCK_METHOD(std::optional<base::Error>, changeEntryPriority, (const std::string&, std::size_t), (override));
    MOCK_METHOD(std::list<router::prod::Entry>, getEntries, (), (const, override));
    MOCK_METHOD(void, postEvent, (router::IngestEvent && event), (override));
    // The batch comes by non-const reference, so an action can move the events out of the
    // handler's vector.
    MOCK_METHOD(router::Admission, postEvents, (std::vector<router::IngestEvent> & batch), (override));
};

// dump has three overloads, so an expectation has to name one by a typed matcher; the handler
// passes a string_view and reaches the last.
class MockDumper : public dumper::IDumper
{
public:
    MOCK_METHOD(void, dump, (const std::string& text), (override));
    MOCK_METHOD(void, dump, (const char* text), (override));
    MOCK_METHOD(void, dump, (std::string_view text), (override));
    MOCK_METHOD(void, activate, (), (override));
    MOCK_METHOD(void, deactivate, (), (override));
    MOCK_METHOD(bool, isActive, (), (const, override));
};

// Bare JSON: a batch still needs "H " before it and a line feed after it.
inline const std::string HEADER = R"({"kelto":{"agent":{"id":"001","name":"web"}}})";

// Each call builds a separate cache, so tests share no cache state.
inline std::shared_ptr<agentcache::AgentMetadataCache> makeCache()
{
    return std::make_shared<agentcache::AgentMetadataCache>(std::chrono::seconds(300));
}

// Counters belong to the process and keep growing from test to test, so compare readings taken
// before and after a request, not absolute values.
inline uint64_t counter(const std::string& name)
{
    return base::SingletonManagerRegistry::instance<fastmetrics::IManager>()->getCounter(name)->get();
}
} // namespace eventtest
