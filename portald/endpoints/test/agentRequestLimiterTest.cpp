// Tests of AgentRequestLimiter and AdmittedResponder: the concurrency cap, byte shares,
// shares returned on every path, a limiter outliving its owner.
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <portald/endpoints/admittedResponder.hpp>
#include <portald/endpoints/agentRequestLimiter.hpp>

#include "recordingResponder.hpp"

using namespace portald::endpoints;
using Slot = AgentRequestLimiter::Slot;

namespace
{
// A source that is at its end from the first read. The streaming test only cares how long the
// object lives, not what it delivers.
class Bytes : public portald::http::IByteSource
{
public:
    uint64_t read(char*, uint64_t) override { return 0; }
};
} // namespace

// The first constructor argument is the number of slots an agent may hold at once, the second its
// byte share. Slots are kept in a vector because dropping one gives it back.
TEST(AgentRequestLimiter, SeventhConcurrentRequestIsRefused)
{
    const auto limiter = std::make_shared<AgentRequestLimiter>(6, 100);
    std::vector<Slot> held;
    for (int i = 0; i < 6; ++i)
    {
        auto slot = limiter->tryAcquire("001");
        ASSERT_TRUE(slot);
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(limiter->tryAcquire("001"));
    EXPECT_TRUE(limiter->tryAcquire("002")); // other agents are not affected
    held.back().release();
    held.back().release(); // twice is harmless
    // Succeeds because the release above freed a place among the six.
    auto next = limiter->tryAcquire("001");
    ASSERT_TRUE(next);
    held.clear();
    next->release();
    // Agent 002 is gone too: its slot was a temporary that ended with its own statement.
    EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);
    // With a cap of zero even the first request is refused.
    EXPECT_FALSE(std::make_shared<AgentRequestLimiter>(0, 1)->tryAcquire("001"));
}

// The share of 100 bytes belongs to the agent, not to one slot: 60 on the first leaves 40 for the
// second.
TEST(AgentRequestLimiter, ByteShareAcrossSlots)
{
    const auto limiter = std::make_shared<AgentRequestLimiter>(6, 100);
    auto first = limiter->tryAcquire("001");
    auto second = limiter->tryAcquire("001");
    EXPECT_TRUE(limiter->charge(*first, 60));
    // 60 + 41 is over the share. The refused charge must leave nothing behind, or the 40 in the
    // next step would not fit exactly.
    EXPECT_FALSE(limiter->charge(*second, 41));
    EXPECT_TRUE(limiter->charge(*second, 40));
    EXPECT_EQ(limiter->TEST_bytesHeldBy("001"), 100U);
    limiter->refund(*second, 1000); // at most what the slot holds
    EXPECT_EQ(second->bytes(), 0U);
    EXPECT_EQ(limiter->TEST_bytesHeldBy("001"), 60U);
    // A move takes the charged bytes along and leaves the source holding nothing, so the 60 bytes
    // are returned once, by moved.
    Slot moved = std::move(*first);
    EXPECT_FALSE(first->held());
    EXPECT_EQ(moved.bytes(), 60U);
    moved.release();
    EXPECT_EQ(limiter->TEST_bytesHeldBy("001"), 0U);
    second->release();
    EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);
}

// With a cap of one slot, any share returned too late or twice shows in the agent count.
TEST(AdmittedResponder, ShareComesBackOnceOnEveryPath)
{
    const auto limiter = std::make_shared<AgentRequestLimiter>(1, 100);
    const auto inner = std::make_shared<endpointstest::RecordingResponder>();

    // Sent: released after the inner send, a second send reaches inner only.
    {
        auto responder = std::make_shared<AdmittedResponder>(inner, std::move(*limiter->tryAcquire("001")));
        // Runs inside the inner send and shows that the slot is still held at that moment.
        inner->onSend = [&] { EXPECT_EQ(limiter->TEST_agentsHolding(), 1U); };
        responder->send(portald::http::HttpResponse::json(200, "{}"));
        inner->onSend = {};
        EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);
        // Takes the freed place. The second send on the old responder must not release this newer
        // slot, so the count below stays at 1.
        auto other = limiter->tryAcquire("001");
        ASSERT_TRUE(other);
        responder->send(portald::http::HttpResponse::json(200, "{}"));
        EXPECT_EQ(limiter->TEST_agentsHolding(), 1U);
        EXPECT_EQ(inner->sent.size(), 2U);
    }
    EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);

    // Dropped unanswered.
    std::make_shared<AdmittedResponder>(inner, std::move(*limiter->tryAcquire("001"))).reset();
    EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);

    // Streamed: held by the source until the server drops it.
    {
        auto responder = std::make_shared<AdmittedResponder>(inner, std::move(*limiter->tryAcquire("001")));
        responder->stream({200, {}, std::make_shared<Bytes>(), 0});
        // The responder is gone, yet the slot is still held, because the source now stored in
        // inner->streamed carries it.
        responder.reset();
        EXPECT_EQ(limiter->TEST_agentsHolding(), 1U);
        inner->streamed.clear();
        EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);
    }
    // Streamed without a source: released at once.
    auto responder = std::make_shared<AdmittedResponder>(inner, std::move(*limiter->tryAcquire("001")));
    responder->stream({200, {}, nullptr, 0});
    EXPECT_EQ(limiter->TEST_agentsHolding(), 0U);
}

// A slot keeps its limiter alive, so a request still running can return its share after the owner
// has let go.
TEST(AdmittedResponder, LimiterOutlivesItsOwner)
{
    auto limiter = std::make_shared<AgentRequestLimiter>(1, 100);
    auto slot = limiter->tryAcquire("001");
    std::weak_ptr<AgentRequestLimiter> weak = limiter;
    limiter.reset();
    EXPECT_FALSE(weak.expired());
    // Releasing also drops the slot's reference to the limiter; the slot object itself still
    // exists when the weak pointer expires.
    slot->release();
    EXPECT_TRUE(weak.expired());
}
