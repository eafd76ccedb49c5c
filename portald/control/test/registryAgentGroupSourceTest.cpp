// Test of RegistryAgentGroupSource: the selector each registry entry yields.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portald/control/registryAgentGroupSource.hpp>

namespace portald::control
{
namespace
{
// Checks which group selector the source gives for an agent id passed as text, using a registry
// filled by hand. withGroups builds one entry from its groups and the time they were read.
std::shared_ptr<AgentEntry> withGroups(std::vector<std::string> groups, std::int64_t readAt)
{
    auto entry = std::make_shared<AgentEntry>();
    entry->groups = std::move(groups);
    entry->groupsReadAt = readAt;
    return entry;
}

TEST(RegistryAgentGroupSourceTest, Selectors)
{
    auto registry = std::make_shared<AgentRegistry>();
    registry->update(7, [](auto) { return withGroups({"web", "db"}, 10); });
    registry->update(8, [](auto) { return withGroups({"db", "web"}, 10); });
    registry->update(9, [](auto) { return withGroups({}, 10); });
    // A read time of 0 counts as not yet read, so there is no selector even though a group is
    // present.
    registry->update(10, [](auto) { return withGroups({"web"}, 0); });
    registry->update(11, [](auto) { return withGroups({""}, 10); });
    registry->update(4294967295U, [](auto) { return withGroups({"edge"}, 10); });
    const RegistryAgentGroupSource source(registry);
    // An id must be all digits and fit in 32 bits: "007" finds entry 7, while 4294967296 is one
    // too large. Groups are joined in stored order, and none or a single empty name gives
    // "default".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        {"007", "web,db"},   {"7", "web,db"},         {"8", "db,web"},     {"9", "default"},
        {"10", std::nullopt}, {"11", "default"},      {"12", std::nullopt}, {"4294967295", "edge"},
        {"4294967296", std::nullopt}, {"abc", std::nullopt}, {"-1", std::nullopt}, {"+5", std::nullopt},
        {"12a", std::nullopt}, {"", std::nullopt},    {" 7", std::nullopt}};
    for (const auto& [id, expected] : cases)
    {
        EXPECT_EQ(source.expectedSelectorFor(id), expected) << id;
    }
    EXPECT_EQ(RegistryAgentGroupSource(nullptr).expectedSelectorFor("7"), std::nullopt);
}
} // namespace
} // namespace portald::control
