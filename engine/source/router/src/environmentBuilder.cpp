// Builds a namespace's policy and makes its running controller, with the failure texts
// of route creation.
#include "environmentBuilder.hpp"

#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

namespace router
{
EnvironmentBuilder::EnvironmentBuilder(std::weak_ptr<builder::IBuilder> builder,
                                       std::shared_ptr<bk::IControllerMaker> controllerMaker)
    : m_builder(std::move(builder))
    , m_controllerMaker(std::move(controllerMaker))
{
    // Only a probe: the builder is held weakly and may still go away later, so buildEnvironment
    // locks it again for each build.
    if (!m_builder.lock())
    {
        throw std::runtime_error("Cannot create BuildEnvironment with a null builder");
    }
    if (!m_controllerMaker)
    {
        throw std::runtime_error("Cannot create BuildEnvironment with a null controller maker");
    }
}

EnvironmentBuilder::Built EnvironmentBuilder::buildEnvironment(const cm::store::NamespaceId& namespaceId,
                                                               bool testBuild) const
{
    // The strong reference keeps the builder alive until the controller is made, whoever else lets
    // go of it meanwhile.
    const auto builder = m_builder.lock();
    if (!builder)
    {
        throw std::runtime_error("The builder is not available");
    }

    // testBuild acts here alone; the controller maker below is not told which kind of build it
    // serves.
    const auto policy = builder->buildPolicy(namespaceId, testBuild);
    if (!policy)
    {
        throw std::runtime_error(fmt::format("Failed to build policy '{}'", namespaceId.toStr()));
    }
    if (policy->assets().empty())
    {
        throw std::runtime_error(fmt::format("Policy '{}' has no assets", namespaceId.toStr()));
    }

    // Full names of the policy's assets, as a set, so a repeated name counts once; the controller
    // gets them as its traceable assets.
    std::unordered_set<std::string> traceables;
    for (const auto& asset : policy->assets())
    {
        traceables.insert(asset.fullName());
    }

    auto controller = m_controllerMaker->create(policy->expression(), traceables, {});
    if (!controller)
    {
        throw std::runtime_error(fmt::format("Failed to create controller for policy '{}'", namespaceId.toStr()));
    }
    return {std::move(controller), policy->hash()};
}

std::unique_ptr<Environment> EnvironmentBuilder::create(const cm::store::NamespaceId& namespaceId) const
{
    try
    {
        auto [controller, hash] = buildEnvironment(namespaceId, false);
        return std::make_unique<Environment>(std::move(controller), std::move(hash));
    }
    catch (const std::runtime_error& e)
    {
        // Wrapping nests the reasons: for a namespace 'a' without assets the text ends in "policy
        // 'a': Policy 'a' has no assets", and postEntry puts "Failed to create the route: " in
        // front.
        throw std::runtime_error(
            fmt::format("Failed to create environment with policy '{}': {}", namespaceId.toStr(), e.what()));
    }
}
} // namespace router
