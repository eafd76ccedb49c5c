// The terms a policy adds around its assets' expressions, for the policy factory.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include <base/name.hpp>
#include <cmstore/dataType/policy.hpp>
#include <fastmetrics/iMetric.hpp>

#include "builders/types.hpp"

// The terms a policy adds around its assets' expressions.
namespace builder::builders::enrichment
{
using NamedFormula = std::pair<base::FormulaPtr, std::string>;

// "AcceptAll": always succeeds. Traced, it says "SUCCESS", which a test
// session reads as its asset's success; untraced it makes no text. One term of
// each for the process.
const base::FormulaPtr& acceptAll(bool trace);

// With trace on, an Implication of the expression over the traced "AcceptAll"
// term, so a success shows in the trace; with trace off the expression itself.
base::FormulaPtr makeTraceableSuccessExpression(const base::FormulaPtr& expression, bool trace);

// "enrichment/OriginSpace": writes the origin space into kelto.space.name.
NamedFormula getSpaceEnrichment(const cm::store::dataType::Policy& policy, bool trace);

// "filter/DiscardedEvents": drops and counts the events an asset marked as
// discarded, unless the policy indexes them.
NamedFormula getDiscardedEventsFilter(const cm::store::dataType::Policy& policy,
                                      bool trace,
                                      const std::shared_ptr<fastmetrics::ICounter>& counter);

// "cleanup/DecoderTemporaryVariables": removes the root members whose key begins with "_".
NamedFormula getCleanupDecoderVariables(bool enabled, bool trace);

// The terms every event passes after its decoders: the origin space, the
// discarded events filter and the cleanup, in that order, their names added to
// assets. Untraced they are one term "preEnrichment", which walks to kelto
// once for the first two and, given `unclassified`, counts there what
// "postOutputUnclassified" would: for a policy whose every event reaches the
// term and is not changed after it. Traced, an And of the three.
base::FormulaPtr getPreEnrichment(const cm::store::dataType::Policy& policy,
                                  bool trace,
                                  const std::shared_ptr<fastmetrics::ICounter>& discarded,
                                  std::unordered_set<base::Name>& assets,
                                  std::shared_ptr<fastmetrics::ICounter> unclassified = nullptr);

// "postOutputUnclassified": counts the events of category "unclassified"; always succeeds.
base::FormulaPtr postOutputUnclassifiedCounter(std::shared_ptr<fastmetrics::ICounter> counter);

// An Or "<name>/wrapper" of the phase and a term that counts and fails, so
// every event the phase drops is counted and the phase's outcome kept.
base::FormulaPtr makeFilterDiscardCounter(const base::FormulaPtr& phase,
                                          const std::shared_ptr<fastmetrics::ICounter>& counter,
                                          const std::string& name);
} // namespace builder::builders::enrichment
