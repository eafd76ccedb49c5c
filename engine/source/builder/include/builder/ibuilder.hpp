// The policy builder interface, for the router and the tester.
#pragma once
#include <memory>

#include <builder/ipolicy.hpp>
#include <cmstore/namespaceId.hpp>

namespace builder
{
// Builds the policy of a content namespace; called concurrently from several threads.
class IBuilder
{
public:
    virtual ~IBuilder() = default;

    // trace: true for test sessions (trace texts on, counters detached), false for routes.
    // Build failures are thrown.
    virtual std::shared_ptr<IPolicy> buildPolicy(const cm::store::NamespaceId& namespaceId, bool trace) const = 0;
};
} // namespace builder
