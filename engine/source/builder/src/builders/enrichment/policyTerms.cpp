// The policy's own terms: the origin space, the discarded events filter, the decoder
// variable cleanup and the counters.
#include "builders/enrichment/policyTerms.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "builders/directTerm.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders::enrichment
{
namespace
{
using Event = std::shared_ptr<json::Json>;

// These names serve both as term names and as the asset names that getPreEnrichment registers, so
// a change here shows in both places.
constexpr const char* SPACE_TERM = "enrichment/OriginSpace";
constexpr const char* DISCARD_TERM = "filter/DiscardedEvents";
constexpr const char* CLEANUP_TERM = "cleanup/DecoderTemporaryVariables";
constexpr const char* PRE_ENRICHMENT = "preEnrichment";

const std::string DISCARDED_FIELD = "/kelto/space/event_discarded";
const std::string CATEGORY_FIELD = "/kelto/integration/category";
// What SPACE_NAME_POINTER and DISCARDED_FIELD name in kelto.space.
constexpr std::string_view SPACE_NAME = "name";
constexpr std::string_view DISCARDED = "event_discarded";
// kelto.space and kelto.integration.category, below kelto.
constexpr std::string_view SPACE = "space";
constexpr std::string_view INTEGRATION = "integration";
constexpr std::string_view CATEGORY = "category";

// Only the JSON boolean true counts as a mark. A missing member, the string "true" or the number 1
// leaves the event undiscarded.
bool markedDiscarded(const rapidjson::Value* discarded)
{
    return discarded != nullptr && discarded->IsBool() && discarded->GetBool();
}

// The comparison uses the stored length and is exact, so "Unclassified" or a category that merely
// starts with the word does not match. Null stands for a missing category and gives false.
bool unclassified(const rapidjson::Value* category)
{
    return category != nullptr && category->IsString()
           && std::string_view(category->GetString(), category->GetStringLength()) == "unclassified";
}

// Empties the decoders' temporary variables where the policy asks for it; the
// failure's text when the event refuses.
std::optional<std::string> cleanedUp(bool enabled, json::Json& event)
{
    if (!enabled)
    {
        return std::nullopt;
    }
    try
    {
        event.eraseByKeyPrefix("_");
    }
    catch (const std::exception& e)
    {
        // The text is copied into the returned string here, before the exception it belongs to is
        // destroyed.
        return e.what();
    }
    return std::nullopt;
}
} // namespace

// Both terms are created on the first call, whichever is asked for. The returned reference stays
// valid for the rest of the process.
const base::FormulaPtr& acceptAll(bool trace)
{
    static const base::FormulaPtr traced = TransformTerm::create(
        "AcceptAll", [](Event event) { return base::result::makeSuccess(std::move(event), std::string("SUCCESS")); });
    static const base::FormulaPtr untraced =
        directTerm("AcceptAll", [](json::Json&, const std::shared_ptr<const json::Json>&) { return true; });
    return trace ? traced : untraced;
}

base::FormulaPtr makeTraceableSuccessExpression(const base::FormulaPtr& expression, bool trace)
{
    if (!trace)
    {
        return expression;
    }
    // The Implication takes the name of the expression it wraps, so wrapping does not change the
    // name a caller sees.
    return base::Implication::create(expression->getName(), expression, acceptAll(true));
}

NamedFormula getSpaceEnrichment(const cm::store::dataType::Policy& policy, bool trace)
{
    auto term = directTerm(
        SPACE_TERM,
        trace,
        [space = stringValue(policy.getOriginSpace()),
         field = json::makeJsonPointer(SPACE_NAME_POINTER.data(), SPACE_NAME_POINTER.size())](
            json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            event.set(field, space);
            return true;
        },
        [](bool) { return "[map: $kelto.space.name] -> Success"; });
    return {makeTraceableSuccessExpression(term, trace), SPACE_TERM};
}

NamedFormula getDiscardedEventsFilter(const cm::store::dataType::Policy& policy,
                                      bool trace,
                                      const std::shared_ptr<fastmetrics::ICounter>& counter)
{
    // Read once here, so the term keeps the setting the policy had when it was built.
    const bool indexDiscarded = policy.shouldIndexDiscardedEvents();
    auto term = directTerm(
        DISCARD_TERM,
        trace,
        [indexDiscarded, field = json::makeJsonPointer(DISCARDED_FIELD.c_str()), counter](
            json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            // With indexing on, the mark is not even read: a marked event passes and is not
            // counted as discarded.
            if (indexDiscarded)
            {
                return true;
            }
            if (markedDiscarded(event.at(field)))
            {
                counter->add(1);
                return false;
            }
            return true;
        },
        [indexDiscarded](bool indexed)
        {
            // The setting is tested before the outcome because an indexed event reports true in
            // both cases, and only this test tells which reason applies.
            if (indexDiscarded)
            {
                return "Discard_event() -> Success: Event will be indexed (index_discarded_events=true)";
            }
            return indexed ? "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)"
                           : "Discard_event() -> Failure: Event won't be indexed (kelto.space.event_discarded=true "
                             "and index_discarded_events=false)";
        });
    return {makeTraceableSuccessExpression(term, trace), DISCARD_TERM};
}

NamedFormula getCleanupDecoderVariables(bool enabled, bool trace)
{
    if (!trace)
    {
        // Without trace only the outcome matters, so the failure's text is dropped. An empty
        // optional means success, hence the negation; with cleanup disabled the result is also
        // success.
        auto term = directTerm(CLEANUP_TERM,
                               [enabled](json::Json& event, const std::shared_ptr<const json::Json>&)
                               { return !cleanedUp(enabled, event); });
        return {term, CLEANUP_TERM};
    }
    // The traced form needs the exception's text in its message. The text function of a direct
    // term, as used above, receives only the outcome, so this one is a transform that builds its
    // own result.
    auto term = TransformTerm::create(
        CLEANUP_TERM,
        [enabled](Event event)
        {
            if (auto failure = cleanedUp(enabled, *event))
            {
                return base::result::makeFailure(
                    std::move(event),
                    fmt::format("cleanupDecoderTemporaryVariables() -> Failure: Could not remove root keys prefixed "
                                "with '_' ({})",
                                *failure));
            }
            return base::result::makeSuccess(
                std::move(event),
                std::string(enabled ? "cleanupDecoderTemporaryVariables() -> Success: Removed root keys prefixed with '_'"
                                    : "cleanupDecoderTemporaryVariables() -> Skipped: Cleanup disabled by policy"));
        });
    return {makeTraceableSuccessExpression(term, trace), CLEANUP_TERM};
}

base::FormulaPtr getPreEnrichment(const cm::store::dataType::Policy& policy,
                                  bool trace,
                                  const std::shared_ptr<fastmetrics::ICounter>& discarded,
                                  std::unordered_set<base::Name>& assets,
                                  std::shared_ptr<fastmetrics::ICounter> unclassifiedCounter)
{
    const bool cleanup = policy.shouldCleanupDecoderVariables();
    if (trace)
    {
        // The array order is the order of the operands: the space name, the filter, then the
        // cleanup. The space term is built untraced, so it comes without the "AcceptAll" wrapper
        // and its success text. The unclassified counter plays no part in this branch.
        const NamedFormula terms[] = {getSpaceEnrichment(policy, false),
                                      getDiscardedEventsFilter(policy, trace, discarded),
                                      getCleanupDecoderVariables(cleanup, trace)};
        std::vector<base::FormulaPtr> operands;
        for (const auto& [expression, name] : terms)
        {
            operands.push_back(expression);
            assets.emplace(name);
        }
        return base::And::create(PRE_ENRICHMENT, std::move(operands));
    }
    // The single term still registers the three names, so the asset set is the same with and
    // without trace.
    for (const auto* name : {SPACE_TERM, DISCARD_TERM, CLEANUP_TERM})
    {
        assets.emplace(name);
    }
    // kelto walked to once: the name is written where the filter then reads,
    // and the category read, as set() and at() from the root would find them.
    return directTerm(
        PRE_ENRICHMENT,
        [space = policy.getOriginSpace(),
         indexDiscarded = policy.shouldIndexDiscardedEvents(),
         cleanup,
         discarded,
         unclassifiedCounter = std::move(unclassifiedCounter),
         field = json::makeJsonPointer("/kelto")](json::Json& event, const std::shared_ptr<const json::Json>&)
        {
            // Set inside the callback and acted on after it: a return in the callback ends only
            // the callback, not the term.
            bool refused = false;
            event.editCreated(
                field,
                [&](rapidjson::Value& kelto, rapidjson::Document::AllocatorType& allocator)
                    __attribute__((always_inline))
                {
                    // A kelto.space made here holds the name alone.
                    auto& kept = json::memberFor(kelto, SPACE, allocator);
                    // Must be read before the name is written, as that step needs an object and
                    // may turn another kind of value into one. A space that was no object cannot
                    // carry a discard mark, so the lookup is then skipped.
                    const bool held = kept.IsObject();
                    // Passing the allocator makes the event hold its own copy of the characters,
                    // independent of the string this term captures.
                    json::memberFor(kept, SPACE_NAME, allocator)
                        .SetString(space.data(), static_cast<rapidjson::SizeType>(space.size()), allocator);
                    if (held && !indexDiscarded)
                    {
                        // Looked up after the name is written, since adding a member can move the
                        // object's members in memory and leave an earlier pointer dangling.
                        const auto* member = json::findMember(kept, DISCARDED);
                        refused = member != nullptr && markedDiscarded(&member->value);
                    }
                    // The refusal has to be settled before this exit, otherwise a policy without
                    // the counter would never drop an event.
                    if (!unclassifiedCounter)
                    {
                        return;
                    }
                    const auto* integration = json::findMember(kelto, INTEGRATION);
                    if (integration != nullptr && integration->value.IsObject())
                    {
                        const auto* category = json::findMember(integration->value, CATEGORY);
                        if (unclassified(category != nullptr ? &category->value : nullptr))
                        {
                            // Runs before the refusal takes effect, so an event that is both
                            // unclassified and marked as discarded adds to both counters.
                            unclassifiedCounter->add(1);
                        }
                    }
                });
            // A refused event leaves before the cleanup, so no work is spent on removing variables
            // from an event that is dropped.
            if (refused)
            {
                discarded->add(1);
                return false;
            }
            return !cleanedUp(cleanup, event);
        });
}

base::FormulaPtr postOutputUnclassifiedCounter(std::shared_ptr<fastmetrics::ICounter> counter)
{
    return directTerm("postOutputUnclassified",
                      [counter = std::move(counter), field = json::makeJsonPointer(CATEGORY_FIELD.c_str())](
                          json::Json& event, const std::shared_ptr<const json::Json>&)
                      {
                          // The lookup may find nothing; the null it then gives is taken as not
                          // unclassified, and the event passes uncounted.
                          if (unclassified(event.at(field)))
                          {
                              counter->add(1);
                          }
                          return true;
                      });
}

base::FormulaPtr makeFilterDiscardCounter(const base::FormulaPtr& phase,
                                          const std::shared_ptr<fastmetrics::ICounter>& counter,
                                          const std::string& name)
{
    // The term always returns false, so it can count but never turn a dropped event into an
    // accepted one.
    auto count = directTerm(name,
                            [counter](json::Json&, const std::shared_ptr<const json::Json>&)
                            {
                                counter->add(1);
                                return false;
                            });
    // The phase must stay the first operand. If it succeeds, the Or is settled and the counter is
    // left alone; if it fails, the counting term runs, adds 1 and fails too, so the Or fails as
    // the phase did.
    return base::Or::create(name + "/wrapper", {phase, std::move(count)});
}
} // namespace builder::builders::enrichment
