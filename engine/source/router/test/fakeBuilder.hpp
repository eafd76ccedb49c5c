// A policy builder for the router tests that builds fake policies by namespace,
// counts builds and can be made to fail.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <base/result.hpp>
#include <builder/ibuilder.hpp>

namespace routertest
{
using EventTerm = base::Term<base::TermFunction>;
using Result = base::result::Result<std::shared_ptr<json::Json>>;

// Supplies policies to the code under test without a real policy builder. A test registers a
// PolicyMaker per namespace, and FakeBuilder looks it up at each build, so replacing the maker
// changes what the next build yields. FakePolicy simply holds the hash, assets and expression that
// the maker gave it. The build counter and the failure countdown let a test prove how many builds
// an operation ran and what it leaves behind when one is refused.
class FakePolicy : public builder::IPolicy
{
public:
    FakePolicy(std::string hash, std::unordered_set<base::Name> assets, base::FormulaPtr expression)
        : m_name("policy")
        , m_hash(std::move(hash))
        , m_assets(std::move(assets))
        , m_expression(std::move(expression))
    {
    }

    const base::Name& name() const override { return m_name; }
    const std::string& hash() const override { return m_hash; }
    const std::unordered_set<base::Name>& assets() const override { return m_assets; }
    const std::shared_ptr<base::Formula>& expression() const override { return m_expression; }
    // Throws so that a test reaching it fails loudly instead of comparing a made-up graph.
    std::string getGraphStr() const override { throw std::runtime_error("Not implemented"); }

private:
    base::Name m_name;
    std::string m_hash;
    std::unordered_set<base::Name> m_assets;
    base::FormulaPtr m_expression;
};

// What one namespace's policy is: built from the trace flag, or throws.
using PolicyMaker = std::function<std::shared_ptr<builder::IPolicy>(bool trace)>;

// A builder over policies set per namespace; can fail from a given build on.
class FakeBuilder : public builder::IBuilder
{
public:
    void set(const std::string& ns, PolicyMaker maker)
    {
        std::lock_guard lock(m_mutex);
        m_makers[ns] = std::move(maker);
    }

    // Builds after the next `okBuilds` throw.
    void failAfter(int okBuilds) { m_okBuilds = okBuilds; }

    // Counts attempts, including refused builds and those for a namespace without a maker.
    int builds() const { return m_builds; }

    std::shared_ptr<builder::IPolicy> buildPolicy(const cm::store::NamespaceId& ns, bool trace) const override
    {
        ++m_builds;
        // With failAfter(1), the first build sees 1 and passes, leaving 0; the next sees 0 and
        // throws. A negative value skips the decrement, so builds do not fail.
        if (m_okBuilds >= 0 && m_okBuilds-- == 0)
        {
            // The decrement left -1, which would switch failing off; putting back 0 keeps later
            // builds failing too.
            m_okBuilds = 0;
            throw std::runtime_error("build refused");
        }
        PolicyMaker maker;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_makers.find(ns.toStr());
            if (found == m_makers.end())
            {
                throw std::runtime_error("no policy for " + ns.toStr());
            }
            // Copied out so that the maker runs without the lock and may itself call set.
            maker = found->second;
        }
        return maker(trace);
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, PolicyMaker> m_makers;
    // Mutable and atomic, as buildPolicy is const and a test may change or read the counters from
    // another thread.
    mutable std::atomic<int> m_okBuilds {-1};
    mutable std::atomic<int> m_builds {0};
};

// One asset "decoder/<tag>/0" whose term marks the event with its tag and,
// with traces on, reports "SUCCESS" then "<tag> ran".
inline PolicyMaker markingPolicy(const std::string& tag, const std::string& hash = "h")
{
    return [tag, hash](bool trace) -> std::shared_ptr<builder::IPolicy>
    {
        const auto asset = "decoder/" + tag + "/0";
        auto mark = EventTerm::create("mark",
                                      [tag, trace](std::shared_ptr<json::Json> event)
                                      {
                                          event->setBool(true, "/marks/" + tag);
                                          // The message travels in the result; without tracing it
                                          // is left out, while the term still succeeds.
                                          return trace ? Result(std::move(event), "SUCCESS", true)
                                                       : Result(std::move(event), true);
                                      });
        auto note = EventTerm::create("note",
                                      [tag, trace](std::shared_ptr<json::Json> event)
                                      {
                                          return Result(std::move(event),
                                                        trace ? std::optional<std::string>(tag + " ran") : std::nullopt,
                                                        true);
                                      });
        // The chain carries the asset's name, the same one listed in the policy's assets, so a
        // subscription by that name matches.
        auto expression = base::Chain::create(asset, {mark, note});
        return std::make_shared<FakePolicy>(hash, std::unordered_set<base::Name> {base::Name(asset)}, expression);
    };
}
} // namespace routertest
