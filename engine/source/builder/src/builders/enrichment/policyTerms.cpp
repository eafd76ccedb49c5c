// The policy's own terms: the origin space, the discarded events filter, the decoder
// variable cleanup and the counters.
#include "builders/enrichment/policyTerms.hpp"

#include <exception>

#include <fmt/format.h>

namespace builder::builders::enrichment
{
namespace
{
using Event = std::shared_ptr<json::Json>;
using base::result::Result;

constexpr const char* SPACE_TERM = "enrichment/OriginSpace";
constexpr const char* DISCARD_TERM = "filter/DiscardedEvents";
constexpr const char* CLEANUP_TERM = "cleanup/DecoderTemporaryVariables";

const std::string SPACE_FIELD = "/kelto/space/name";
const std::string DISCARDED_FIELD = "/kelto/space/event_discarded";
const std::string CATEGORY_FIELD = "/kelto/integration/category";

Result<Event> outcome(Event event, bool trace, const char* text, bool success)
{
    return trace ? Result<Event>(std::move(event), std::string(text), success) : Result<Event>(std::move(event), success);
}
} // namespace

const base::FormulaPtr& acceptAll(bool trace)
{
    static const base::FormulaPtr traced = TransformTerm::create(
        "AcceptAll", [](Event event) { return base::result::makeSuccess(std::move(event), std::string("SUCCESS")); });
    static const base::FormulaPtr untraced =
        TransformTerm::create("AcceptAll", [](Event event) { return base::result::makeSuccess(std::move(event)); });
    return trace ? traced : untraced;
}

base::FormulaPtr makeTraceableSuccessExpression(const base::FormulaPtr& expression, bool trace)
{
    if (!trace)
    {
        return expression;
    }
    return base::Implication::create(expression->getName(), expression, acceptAll(true));
}

NamedFormula getSpaceEnrichment(const cm::store::dataType::Policy& policy, bool trace)
{
    auto term = TransformTerm::create(SPACE_TERM,
                                      [space = stringValue(policy.getOriginSpace()),
                                       field = json::makeJsonPointer(SPACE_FIELD.c_str()),
                                       trace](Event event)
                                      {
                                          event->set(field, space);
                                          return outcome(std::move(event), trace,
                                                         "[map: $kelto.space.name] -> Success", true);
                                      });
    return {makeTraceableSuccessExpression(term, trace), SPACE_TERM};
}

NamedFormula getDiscardedEventsFilter(const cm::store::dataType::Policy& policy,
                                      bool trace,
                                      const std::shared_ptr<fastmetrics::ICounter>& counter)
{
    auto term = TransformTerm::create(
        DISCARD_TERM,
        [indexDiscarded = policy.shouldIndexDiscardedEvents(),
         field = json::makeJsonPointer(DISCARDED_FIELD.c_str()),
         trace,
         counter](Event event)
        {
            if (indexDiscarded)
            {
                return outcome(std::move(event), trace,
                               "Discard_event() -> Success: Event will be indexed (index_discarded_events=true)",
                               true);
            }
            if (const auto* discarded = event->at(field); discarded != nullptr && discarded->IsBool() && discarded->GetBool())
            {
                counter->add(1);
                return outcome(std::move(event), trace,
                               "Discard_event() -> Failure: Event won't be indexed (kelto.space.event_discarded=true "
                               "and index_discarded_events=false)",
                               false);
            }
            return outcome(std::move(event), trace,
                           "Discard_event() -> Success: Event will be indexed (kelto.space.event_discarded=false)",
                           true);
        });
    return {makeTraceableSuccessExpression(term, trace), DISCARD_TERM};
}

NamedFormula getCleanupDecoderVariables(bool enabled, bool trace)
{
    auto term = TransformTerm::create(
        CLEANUP_TERM,
        [enabled, trace](Event event)
        {
            if (!enabled)
            {
                return outcome(std::move(event), trace,
                               "cleanupDecoderTemporaryVariables() -> Skipped: Cleanup disabled by policy", true);
            }
            try
            {
                event->eraseByKeyPrefix("_");
            }
            catch (const std::exception& e)
            {
                if (!trace)
                {
                    return base::result::makeFailure(std::move(event));
                }
                return base::result::makeFailure(
                    std::move(event),
                    fmt::format("cleanupDecoderTemporaryVariables() -> Failure: Could not remove root keys prefixed "
                                "with '_' ({})",
                                e.what()));
            }
            return outcome(std::move(event), trace,
                           "cleanupDecoderTemporaryVariables() -> Success: Removed root keys prefixed with '_'", true);
        });
    return {makeTraceableSuccessExpression(term, trace), CLEANUP_TERM};
}

base::FormulaPtr postOutputUnclassifiedCounter(std::shared_ptr<fastmetrics::ICounter> counter)
{
    return TransformTerm::create("postOutputUnclassified",
                                 [counter = std::move(counter),
                                  field = json::makeJsonPointer(CATEGORY_FIELD.c_str())](Event event)
                                 {
                                     const auto* category = event->at(field);
                                     if (category != nullptr && category->IsString()
                                         && std::string_view(category->GetString(), category->GetStringLength())
                                                == "unclassified")
                                     {
                                         counter->add(1);
                                     }
                                     return base::result::makeSuccess(std::move(event));
                                 });
}

base::FormulaPtr makeFilterDiscardCounter(const base::FormulaPtr& phase,
                                          const std::shared_ptr<fastmetrics::ICounter>& counter,
                                          const std::string& name)
{
    auto count = TransformTerm::create(name,
                                       [counter](Event event)
                                       {
                                           counter->add(1);
                                           return base::result::makeFailure(std::move(event));
                                       });
    return base::Or::create(name + "/wrapper", {phase, std::move(count)});
}
} // namespace builder::builders::enrichment
