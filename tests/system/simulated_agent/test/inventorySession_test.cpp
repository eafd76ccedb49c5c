// Inventory sync sessions as the sync module's validation takes them.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <holdings_sync/sessionValidation.hpp>
#include <holdings_sync/syncSchema_generated.h>

#include <simulated_agent/inventorySession.hpp>

namespace
{
using namespace simulated_agent;

// Builds one inventory session for a fixed agent and passes the same bytes to the sync module's
// validation, first with the matching agent and cluster, then with one of them changed. The
// identity inside the session must agree with what the caller states.
const InventoryAgent kAgent {"001", "web01", "v5.0.0", "node01", {"default"}};

TEST(InventorySessionTest, TheModuleTakesTheSessionForItsOwnAgentAndCluster)
{
    const auto body = inventorySession(kAgent, "syscollector",
                                       {{"pkg-1", "kelto-states-inventory-packages", R"({"package":{"name":"curl"}})"},
                                        {"pkg-2", "kelto-states-inventory-packages", R"({"package":{"name":"zstd"}})"}});
    // The span only views body, which must stay alive and unchanged while the session is read.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    const auto taken = invsync::sync::validateFullSession(bytes, "001", "node01");
    ASSERT_TRUE(std::holds_alternative<invsync::sync::ValidatedSession>(taken))
        << std::get<invsync::sync::ValidationFailure>(taken).reason;
    const auto& session = std::get<invsync::sync::ValidatedSession>(taken);
    EXPECT_EQ(session.module, "syscollector");
    EXPECT_EQ(session.agentId, "001");
    EXPECT_EQ(session.mode, 0);
    // The accessor gives null when the payload is of another type, so this is checked before the
    // values are counted.
    ASSERT_NE(session.fullSession->payload_as_SyncData(), nullptr);
    EXPECT_EQ(session.fullSession->payload_as_SyncData()->values()->size(), 2U);

    // Each pair changes one field, so agent and cluster are shown to be checked separately.
    for (const auto& [agent, cluster] : {std::pair {"002", "node01"}, std::pair {"001", "node02"}})
    {
        const auto refused = invsync::sync::validateFullSession(bytes, agent, cluster);
        ASSERT_TRUE(std::holds_alternative<invsync::sync::ValidationFailure>(refused)) << agent << " " << cluster;
        EXPECT_EQ(std::get<invsync::sync::ValidationFailure>(refused).status, 403);
    }
}
} // namespace
