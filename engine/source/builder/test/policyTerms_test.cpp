// Tests of the policy's own terms: space stamp, discarded events, clean-up, counters.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fastmetrics/manager.hpp>

#include "builders/enrichment/policyTerms.hpp"
#include "run.hpp"

namespace
{
using namespace builder::builders::enrichment;
using cm::store::dataType::Policy;

// Only the space and the discarded-events switch vary between callers. The final argument is the
// clean-up switch, fixed to true here; the pre-enrichment test builds its own policies because it
// needs both settings.
Policy policyOf(const std::string& space, bool indexDiscarded)
{
    return Policy("p", true, "root", {}, {}, {}, {}, space, "", false, indexDiscarded, true);
}

// What one run leaves behind. The event is kept as serialized text, so comparisons with it depend
// on member order as well as on values.
struct Outcome
{
    bool success;
    std::string event;
    std::vector<std::string> traces;
};

// Each call gets a new runner, so neither the event nor the traces of an earlier run can leak into
// the next. The formula runs before the text and traces are read, since they are results of that
// run.
Outcome run(const base::FormulaPtr& formula, const char* event)
{
    Runner runner(event);
    const bool success = runner(formula);
    return {success, runner.str(), runner.traces};
}

// Whether the formula held, and what its run added to the counter.
std::pair<bool, uint64_t> counted(fastmetrics::ICounter& counter, Runner& runner, const base::FormulaPtr& formula)
{
    // A difference is taken, not the total, because the same counter serves many runs and keeps
    // what earlier ones added.
    const auto before = counter.get();
    const bool success = runner(formula);
    return {success, counter.get() - before};
}

// The same through the terms' direct forms, as the backend runs them; none
// when one throws.
std::optional<std::pair<bool, uint64_t>> countedDirect(fastmetrics::ICounter& counter,
                                                       Runner& runner,
                                                       const base::FormulaPtr& formula)
{
    // The flag stays set on the caller's runner after this returns, so a runner passed here should
    // not be reused for a run meant to go through the functions.
    runner.direct = true;
    try
    {
        // When this throws, the count is lost with the result, though whatever was added before
        // the throw stays in the counter. A caller comparing counts must therefore take a new
        // starting value for its next run, as counted does.
        return counted(counter, runner, formula);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// Shared by all tests in this file, which ask for counters by name. Some tests check absolute
// totals, such as 1 for "unclassified", so a new test should pick a name that no other uses.
fastmetrics::Manager metrics;
} // namespace

TEST(PolicyTerms, SpaceEnrichmentStampsTheOriginSpace)
{
    // This policy's JSON names no origin space, which is the case that must stamp "UNDEFINED"
    // instead of a space name.
    const auto [plain, name] = getSpaceEnrichment(Policy::fromJson(json::Json(R"({"enabled": true,
        "root_decoder": null, "integrations": [], "filters": [], "enrichments": [],
        "index_unclassified_events": false, "index_discarded_events": false})")),
                                                  false);
    EXPECT_EQ(name, "enrichment/OriginSpace");
    EXPECT_TRUE(plain->isTerm());
    // The name starts as the number 5, to show that the stamp replaces an existing value even when
    // it is of another type.
    const auto undefined = run(plain, R"({"kelto": {"space": {"name": 5}}})");
    EXPECT_TRUE(undefined.success);
    EXPECT_EQ(undefined.event, R"({"kelto":{"space":{"name":"UNDEFINED"}}})");
    EXPECT_TRUE(undefined.traces.empty());

    // With tracing on, the result is no longer a bare term but an implication under the same name.
    // Its second trace, "SUCCESS", follows the term's own.
    const auto traced = getSpaceEnrichment(policyOf("prod", false), true).first;
    EXPECT_TRUE(traced->isImplication());
    EXPECT_EQ(traced->getName(), "enrichment/OriginSpace");
    EXPECT_EQ(run(traced, "{}").traces, (std::vector<std::string> {"[map: $kelto.space.name] -> Success", "SUCCESS"}));
}

TEST(PolicyTerms, DiscardedEventsFilter)
{
    const auto counter = metrics.getCounter("discarded");
    // An event is rejected only when its flag is the boolean true and the policy does not index
    // discarded events. The text "true", a false flag and a missing flag all pass with the same
    // trace, while indexing switched on passes even a flagged event and gives its own reason.
    const struct
    {
        bool indexDiscarded;
        const char* event;
        bool passes;
        const char* trace;
    } cases[] = {
        {false, R"({"kelto": {"space": {"event_discarded": true}}})", false,
         "Discard_event() -> Failure: Event won't be indexed (kelto.space.event_discarded=true and "
         "index_discarded_events=false)"},
        {false, R"({"kelto": {"space": {"event_discarded": "true"}}})", true,
         "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)"},
        {false, R"({"kelto": {"space": {"event_discarded": false}}})", true,
         "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)"},
        {false, "{}", true, "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)"},
        {true, R"({"kelto": {"space": {"event_discarded": true}}})", true,
         "Discard_event() -> Success: Event will be indexed (index_discarded_events=true)"},
    };
    for (const auto& c : cases)
    {
        // The cases share one counter, so each needs its own starting value.
        const auto before = counter->get();
        const auto [plain, name] = getDiscardedEventsFilter(policyOf("s", c.indexDiscarded), false, counter);
        EXPECT_EQ(name, "filter/DiscardedEvents");
        const auto outcome = run(plain, c.event);
        EXPECT_EQ(outcome.success, c.passes) << c.event;
        EXPECT_TRUE(outcome.traces.empty());
        // The expected text goes through the JSON type too, so spacing in the literal does not
        // matter and only a changed event fails.
        EXPECT_EQ(outcome.event, json::Json(c.event).str());
        // Checked before the traced filter runs, because that filter is given the same counter and
        // could alter the difference.
        EXPECT_EQ(counter->get() - before, c.passes ? 0U : 1U) << c.event;

        const auto traced = run(getDiscardedEventsFilter(policyOf("s", c.indexDiscarded), true, counter).first, c.event);
        auto expected = std::vector<std::string> {c.trace};
        // The closing trace appears only when the filter holds; a rejected event leaves the single
        // failure trace.
        if (c.passes)
        {
            expected.push_back("SUCCESS");
        }
        EXPECT_EQ(traced.traces, expected) << c.event;
    }
}

TEST(PolicyTerms, CleanupRemovesRootUnderscoreMembersOnly)
{
    const auto [plain, name] = getCleanupDecoderVariables(true, false);
    EXPECT_EQ(name, "cleanup/DecoderTemporaryVariables");
    // Of the three underscored names only "_tmp" goes: "_keep" is not at the root, and "b_" has
    // its underscore at the end.
    const auto cleaned = run(plain, R"({"_tmp": 1, "a": {"_keep": 2}, "b_": 3})");
    EXPECT_TRUE(cleaned.success);
    EXPECT_EQ(cleaned.event, R"({"a":{"_keep":2},"b_":3})");
    EXPECT_TRUE(cleaned.traces.empty());

    EXPECT_EQ(run(getCleanupDecoderVariables(true, true).first, R"({"_tmp": 1})").traces,
              (std::vector<std::string> {"cleanupDecoderTemporaryVariables() -> Success: Removed root keys prefixed "
                                         "with '_'",
                                         "SUCCESS"}));
    // Clean-up switched off counts as success, not failure, and the event keeps its "_tmp".
    const auto skipped = run(getCleanupDecoderVariables(false, true).first, R"({"_tmp": 1})");
    EXPECT_TRUE(skipped.success);
    EXPECT_EQ(skipped.event, R"({"_tmp":1})");
    EXPECT_EQ(skipped.traces.front(), "cleanupDecoderTemporaryVariables() -> Skipped: Cleanup disabled by policy");

    // A root that is an array has no keys to remove, so the term fails with a reason, and no
    // "SUCCESS" trace follows.
    const auto failed = run(getCleanupDecoderVariables(true, true).first, "[1]");
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.traces, (std::vector<std::string> {"cleanupDecoderTemporaryVariables() -> Failure: Could not "
                                                        "remove root keys prefixed with '_' (Root JSON value is not "
                                                        "an object)"}));
}

TEST(PolicyTerms, UnclassifiedCounterAndDiscardWrapper)
{
    const auto unclassified = metrics.getCounter("unclassified");
    const auto term = postOutputUnclassifiedCounter(unclassified);
    EXPECT_EQ(term->getName(), "postOutputUnclassified");
    for (const auto* event : {R"({"kelto": {"integration": {"category": "unclassified"}}})",
                              R"({"kelto": {"integration": {"category": "Unclassified"}}})", "{}"})
    {
        const auto outcome = run(term, event);
        EXPECT_TRUE(outcome.success);
        EXPECT_TRUE(outcome.traces.empty());
    }
    // Three events ran but one was counted: the category must match "unclassified" exactly, so the
    // capitalised form and the missing category add nothing. The term itself succeeds for all
    // three.
    EXPECT_EQ(unclassified->get(), 1U);

    const auto dropped = metrics.getCounter("dropped");
    const auto phase = builder::builders::TransformTerm::create(
        "phase",
        [](std::shared_ptr<json::Json> event)
        {
            // Read before the return statement, which moves the event away; the order in which the
            // arguments there are evaluated must not decide whether the pointer is still usable.
            const bool keep = event->exists("/keep");
            return base::result::Result<std::shared_ptr<json::Json>>(std::move(event), keep);
        });
    const auto wrapper = makeFilterDiscardCounter(phase, dropped, "Phase1_PreFilterDiscard");
    // The counter is the second operand of an Or, so it is reached only when the phase fails. It
    // must then fail as well, or the wrapper would turn a rejected event into an accepted one:
    // with "{}" the phase fails, the count goes from 0 to 1 and the whole still fails.
    EXPECT_TRUE(wrapper->isOr());
    EXPECT_EQ(wrapper->getName(), "Phase1_PreFilterDiscard/wrapper");
    EXPECT_EQ(operandNames(wrapper), (std::vector<std::string> {"phase", "Phase1_PreFilterDiscard"}));
    EXPECT_TRUE(run(wrapper, R"({"keep": 1})").success);
    EXPECT_EQ(dropped->get(), 0U);
    EXPECT_FALSE(run(wrapper, "{}").success);
    EXPECT_EQ(dropped->get(), 1U);
}

TEST(PolicyTerms, TraceableWrapperIsTheExpressionItselfWithoutTrace)
{
    const auto term = getCleanupDecoderVariables(true, false).first;
    // Compares the expressions themselves, not their shape: without tracing nothing may be wrapped
    // around the term.
    EXPECT_EQ(makeTraceableSuccessExpression(term, false), term);
    const auto a = makeTraceableSuccessExpression(term, true);
    const auto b = makeTraceableSuccessExpression(term, true);
    EXPECT_EQ(a->getPtr<base::Operation>()->getOperands()[1], b->getPtr<base::Operation>()->getOperands()[1])
        << "one shared AcceptAll";
}

// Untraced, the backend runs these terms through their direct forms: the same
// outcome, event and count as their functions.
TEST(PolicyTerms, DirectFormsGiveWhatTheFunctionsGive)
{
    const auto counter = metrics.getCounter("direct");
    // Terms governed by a switch appear once for each setting. The last entry takes the counting
    // operand out of its wrapper, so that it is tested alone and not hidden behind a phase that
    // accepts everything.
    const std::vector<base::FormulaPtr> terms {
        getSpaceEnrichment(policyOf("prod", false), false).first,
        getDiscardedEventsFilter(policyOf("s", false), false, counter).first,
        getDiscardedEventsFilter(policyOf("s", true), false, counter).first,
        getCleanupDecoderVariables(true, false).first,
        getCleanupDecoderVariables(false, false).first,
        postOutputUnclassifiedCounter(counter),
        acceptAll(false),
        makeFilterDiscardCounter(acceptAll(false), counter, "wrapped")->getPtr<base::Operation>()->getOperands()[1],
    };
    // The first event gives the filter, the clean-up and the unclassified counter something to act
    // on at once. The others put a number where an object is expected, leave everything out, or
    // use an array as root, where the two forms could most easily differ.
    const char* events[] = {
        R"({"kelto": {"space": {"event_discarded": true}, "integration": {"category": "unclassified"}}, "_t": 1})",
        R"({"kelto": {"space": {"name": 5, "event_discarded": false}}, "_a": {"_b": 1}, "b_": 2})",
        R"({"kelto": 3})",
        "{}",
        "[1]",
    };
    for (const auto& term : terms)
    {
        SCOPED_TRACE(term->getName());
        ASSERT_TRUE(term->getPtr<builder::builders::TransformTerm>()->getDirect());
        for (const auto* event : events)
        {
            SCOPED_TRACE(event);
            // The terms may change the event, so each form starts from its own copy parsed from
            // the same text.
            Runner viaFunction(event);
            Runner viaDirect(event);
            viaFunction.failOnThrow = true;
            // Both runs add to the same counter, one after the other, each measuring its own
            // difference. If the direct form throws, its count is unknown, so the function's count
            // is put in its place and the comparison only demands that the function failed too.
            const auto direct = countedDirect(*counter, viaDirect, term);
            const auto function = counted(*counter, viaFunction, term);
            // A throw fails the term in the backend as in the runner.
            EXPECT_EQ(direct.value_or(std::pair {false, function.second}), function);
            EXPECT_EQ(viaDirect.str(), viaFunction.str());
            // Shows that the direct form was really used; otherwise the function could be compared
            // with itself and the test would pass without proving anything.
            EXPECT_EQ(viaDirect.directRuns, 1);
        }
    }
}

// Untraced, the three terms after the decoders are one: it must leave every
// event, outcome and count as the three one after the other do, the first of
// two equal names read and written as before.
TEST(PolicyTerms, OneUntracedPreEnrichmentGivesWhatTheThreeGive)
{
    const auto counter = metrics.getCounter("pre");
    // Where names repeat, the two values differ so that reading the wrong one shows: with false
    // then true for "event_discarded" and indexing off, the first lets the event pass and the
    // second would reject it. Other events put text, an array or a number where an object is
    // expected.
    const char* events[] = {
        "{}",
        R"({"kelto": {"agent": {"id": "1"}}, "_t": 1, "b": 2})",
        R"({"kelto": {"space": {"event_discarded": true}}, "_t": 1})",
        R"({"kelto": {"space": {"event_discarded": false, "name": "old"}}, "_t": 1})",
        R"({"kelto": {"space": {"event_discarded": "true"}}})",
        R"({"kelto": {"space": {"event_discarded": false, "event_discarded": true}}})",
        R"({"kelto": {"space": {"event_discarded": true}, "space": {"name": "x"}}})",
        R"({"kelto": {"space": {}}, "kelto": {"space": {"event_discarded": true}}})",
        R"({"kelto": {"space": "a text"}, "_a": {"_b": 1}})",
        R"({"kelto": {"space": [true]}})",
        R"({"kelto": 3})",
        R"({"kelto": ["x"]})",
        R"({"kelto": {"integration": {"category": "unclassified"}, "space": {"event_discarded": true}}})",
        R"({"kelto": {"integration": {"category": "x", "category": "unclassified"}}})",
        R"({"kelto": {"integration": {"category": "x"}, "integration": {"category": "unclassified"}}})",
        R"({"kelto": {"integration": "unclassified"}, "kelto": {"integration": {"category": "unclassified"}}})",
        R"({"kelto": {"integration": {"category": "unclassified"}}, "kelto": {"integration": {"category": "x"}}})",
        "[1]",
    };
    // Given the unclassified counter, the one term counts what the policy's last term would count after the three.
    const auto unclassified = metrics.getCounter("pre.unclassified");
    const auto last = postOutputUnclassifiedCounter(unclassified);
    // Two settings each for indexing, clean-up and space name give 8 policies, each run against
    // all 18 events.
    for (const bool indexDiscarded : {false, true})
    {
        for (const bool cleanup : {false, true})
        {
            // A name too long to be held in its value, as well as a short one.
            for (const auto* space : {"prod", "a_space_name_longer_than_a_value"})
            {
                const Policy policy("p", true, "root", {}, {}, {}, {}, space, "", false, indexDiscarded, cleanup);
                std::unordered_set<base::Name> oneNames;
                std::unordered_set<base::Name> threeNames;
                const auto one = getPreEnrichment(policy, false, counter, oneNames);
                // Tracing is switched on only to obtain the three separate terms, which serve as
                // the reference for the single one.
                const auto three = getPreEnrichment(policy, true, counter, threeNames);
                ASSERT_TRUE(one->isTerm());
                ASSERT_TRUE(three->isAnd());
                EXPECT_EQ(oneNames, threeNames);
                for (const auto* event : events)
                {
                    SCOPED_TRACE(fmt::format("{} index:{} cleanup:{} space:{}", event, indexDiscarded, cleanup, space));
                    Runner separate(event);
                    Runner viaDirect(event);
                    Runner viaFunction(event);
                    separate.failOnThrow = true;
                    viaFunction.failOnThrow = true;
                    const auto expected = counted(*counter, separate, three);
                    EXPECT_EQ(counted(*counter, viaFunction, one), expected);
                    EXPECT_EQ(viaFunction.str(), separate.str());
                    // A throw fails the term in the backend: the three must have failed.
                    const auto direct = countedDirect(*counter, viaDirect, one);
                    EXPECT_EQ(direct.value_or(std::pair {false, expected.second}), expected);
                    // After a throw only the failure is compared, not the event. The function form
                    // above gets no such allowance: its event must match even when it fails.
                    if (direct)
                    {
                        EXPECT_EQ(viaDirect.str(), separate.str());
                    }
                    std::unordered_set<base::Name> names;
                    Runner counting(event);
                    counting.failOnThrow = true;
                    // The measured counter is now the unclassified one; discards still go to the
                    // other counter and do not disturb this difference.
                    const auto countedByOne =
                        counted(*unclassified, counting, getPreEnrichment(policy, false, counter, names, unclassified));
                    EXPECT_EQ(countedByOne.first, expected.first);
                    EXPECT_EQ(counting.str(), separate.str());
                    // The last term runs on the event as the three left it, and runs even if they
                    // failed. The single term must therefore count rejected events too: one that
                    // is both unclassified and discarded, with indexing off, fails yet still adds
                    // 1.
                    EXPECT_EQ(countedByOne.second, counted(*unclassified, separate, last).second);
                }
            }
        }
    }
}
