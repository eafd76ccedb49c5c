// The table of test sessions and the runs of test events in them.
#pragma once
#include <cstdint>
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
// The test sessions and the runs of test events in them.
class ITester
{
public:
    virtual ~ITester() = default;

    virtual std::optional<base::Error> addEntry(const test::EntryPost& entry, bool ignoreFail) = 0;
    virtual std::optional<base::Error> removeEntry(const std::string& name) = 0;
    virtual std::optional<base::Error> rebuildEntry(const std::string& name) = 0;
    virtual std::optional<base::Error> renameEntry(const std::string& from, const std::string& to) = 0;
    virtual std::optional<base::Error> enableEntry(const std::string& name) = 0;
    virtual std::list<test::Entry> getEntries() const = 0;
    virtual std::variant<test::Entry, base::Error> getEntry(const std::string& name) const = 0;
    // Runs the event in options.environmentName and collects the wanted traces.
    virtual std::variant<test::Output, base::Error> ingestTest(std::shared_ptr<json::Json>&& event,
                                                               const test::Options& options) = 0;
    virtual std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string& name) const = 0;
    // UINT64_MAX means now; false for an unknown session.
    virtual bool updateLastUsed(const std::string& name, std::uint64_t lastUsed) = 0;
};
} // namespace router
