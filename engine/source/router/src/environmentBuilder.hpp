// The builder of running policies that routes and test sessions share, safe from
// several threads at once.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include <bk/icontroller.hpp>
#include <builder/ibuilder.hpp>
#include <cmstore/namespaceId.hpp>

#include "environment.hpp"

namespace router
{
// Builds a namespace's policy into a running controller. No state of its own:
// called from several threads at once.
class EnvironmentBuilder
{
public:
    // The controller (never empty) and the policy's hash.
    using Built = std::pair<std::shared_ptr<bk::IController>, std::string>;

    // Throws std::runtime_error when the builder is gone or the maker is empty.
    EnvironmentBuilder(std::weak_ptr<builder::IBuilder> builder, std::shared_ptr<bk::IControllerMaker> controllerMaker);

    // testBuild: traces on and counters kept out of the process metrics.
    Built buildEnvironment(const cm::store::NamespaceId& namespaceId, bool testBuild) const;

    // A route's environment; runtime errors come back as "Failed to create
    // environment with policy '<namespace>': <reason>", others unchanged.
    std::unique_ptr<Environment> create(const cm::store::NamespaceId& namespaceId) const;

private:
    std::weak_ptr<builder::IBuilder> m_builder;
    std::shared_ptr<bk::IControllerMaker> m_controllerMaker;
};
} // namespace router
