// Event batches as the portal takes them: its zstd decoder and its header identity check.
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <portald/decoding/zstdDecode.hpp>
#include <portald/endpoints/statelessIdentity.hpp>

#include <simulated_agent/eventBatch.hpp>

namespace
{
using namespace simulated_agent;

// Checks the exact text of an event batch, its way through compression and the portal's decoder,
// and the portal's comparison of the batch header with the authenticated agent. The helper builds
// the request which that comparison takes, from an id and a plain, uncompressed body.
portald::auth::AuthError identityCheck(const std::string& agentId, const std::string& body)
{
    portald::auth::AuthenticatedRequest request;
    request.agentId = agentId;
    auto owner = std::make_shared<std::string>(body);
    request.payload.bytes = *owner;
    request.payload.owner = owner;
    return portald::endpoints::stateless::validatePayloadIdentity(request);
}

TEST(SimulatedAgentBatches, ZstdBatchesDecodeAndNameTheirAgent)
{
    const auto batch = eventBatch(7, "web01",
                                  {{'1', "/var/log/auth.log", "sshd[4242]: Accepted password for root from 10.0.0.5"},
                                   {'1', "/var/log/auth.log", "first\nsecond"}});
    // The line break inside the second event comes out as a break plus a space, so "second" does
    // not start a line of its own as the H and E records do.
    EXPECT_EQ(batch,
              "H {\"kelto\":{\"agent\":{\"id\":\"007\",\"name\":\"web01\"}}}\n"
              "E 1:/var/log/auth.log:sshd[4242]: Accepted password for root from 10.0.0.5\n"
              "E 1:/var/log/auth.log:first\n second\n");

    const auto any = [](std::uint64_t) { return true; };
    const auto decoded = portald::common::zstdDecode(zstdCompress(batch), any, any);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), batch);

    EXPECT_EQ(identityCheck("007", batch), portald::auth::AuthError::None);
    // The header still says 007, so a request authenticated as 008 must be refused.
    EXPECT_NE(identityCheck("008", batch), portald::auth::AuthError::None);
}
} // namespace
