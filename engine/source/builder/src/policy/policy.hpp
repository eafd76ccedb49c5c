// The built policy of one content namespace, and its counters, for the builder.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>

#include <builder/iallowedFields.hpp>
#include <builder/ipolicy.hpp>
#include <cmstore/icmstore.hpp>
#include <defs/idefinitions.hpp>
#include <fastmetrics/iMetric.hpp>
#include <schemf/ischema.hpp>

#include "builders/types.hpp"

namespace builder::policy
{
// The counter of that name in the process-wide metrics manager; a trace
// build gets one that is registered nowhere and counts nothing.
std::shared_ptr<fastmetrics::ICounter> makeCounter(const std::string& name, bool trace);

// The built form of one content namespace; the whole build runs in the
// constructor, which throws at the first failure.
class Policy : public IPolicy
{
public:
    Policy(const cm::store::NamespaceId& namespaceId,
           const std::shared_ptr<cm::store::ICMStore>& store,
           const std::shared_ptr<defs::IDefinitionsBuilder>& definitionsBuilder,
           std::shared_ptr<RegistryType> registry,
           const std::shared_ptr<schemf::IValidator>& validator,
           const std::shared_ptr<IAllowedFields>& allowedFields,
           bool trace);

    const base::Name& name() const override { return m_name; }
    const std::string& hash() const override { return m_hash; }
    const std::unordered_set<base::Name>& assets() const override { return m_assets; }
    const std::shared_ptr<base::Formula>& expression() const override { return m_expression; }
    std::string getGraphStr() const override;

private:
    base::Name m_name;
    std::string m_hash;
    std::unordered_set<base::Name> m_assets;
    std::shared_ptr<base::Formula> m_expression;
};
} // namespace builder::policy
