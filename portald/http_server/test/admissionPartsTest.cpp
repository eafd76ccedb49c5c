// Tests of the server's admission parts: InFlightBudget reservations, EndpointRateLimiter
// bursts and refills, HandshakeLedger per-source caps and releases.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "handshakeLedger.hpp"
#include "portald/http_server/endpointRateLimiter.hpp"
#include "portald/http_server/httpTypes.hpp"
#include "portald/http_server/inFlightBudget.hpp"

using namespace portald::http;
using namespace std::chrono_literals;

TEST(InFlightBudget, ExactFitThenRefusalUntilRelease)
{
    InFlightBudget budget(100);
    auto all = budget.tryReserve(100);
    ASSERT_TRUE(all);
    EXPECT_EQ(budget.available(), 0U);
    EXPECT_FALSE(budget.tryReserve(1));
    EXPECT_TRUE(budget.tryReserve(0));
    EXPECT_EQ(budget.rejected(), 0U);
    all.reset();
    EXPECT_EQ(budget.available(), 100U);
    EXPECT_TRUE(budget.tryReserve(1));
}

TEST(InFlightBudget, CountedReservationsAndMoves)
{
    InFlightBudget budget(5096);
    auto admitted = budget.tryAdmit(5096);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(budget.resident(), 1U);
    EXPECT_FALSE(budget.tryAdmit(1));
    EXPECT_EQ(budget.rejected(), 1U);

    InFlightBudget::Reservation moved = std::move(*admitted);
    EXPECT_EQ(admitted->budget(), nullptr);
    EXPECT_EQ(admitted->releaseIfOwned(), nullptr);
    EXPECT_EQ(budget.available(), 0U);
    EXPECT_EQ(moved.releaseIfOwned(), &budget);
    EXPECT_EQ(moved.releaseIfOwned(), nullptr);
    EXPECT_EQ(budget.available(), 5096U);
    EXPECT_EQ(budget.resident(), 0U);
}

TEST(InFlightBudget, DisabledGrantsEverythingWithZeroBytes)
{
    InFlightBudget budget(0);
    auto r = budget.tryReserve(1 << 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes(), 0U);
    auto admitted = budget.tryAdmit(1 << 30);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(budget.resident(), 1U);
    EXPECT_EQ(budget.available(), 0U);
    EXPECT_EQ(budget.rejected(), 0U);
}

namespace
{
struct ManualClock
{
    std::chrono::nanoseconds now {1000s};
    portald::common::SteadyClock fn()
    {
        return [this] { return now.count(); };
    }
};
} // namespace

TEST(EndpointRateLimiter, BurstThenRefill)
{
    ManualClock clock;
    EndpointRateLimiter limiter({2, 4}, clock.fn());
    EXPECT_EQ(limiter.retryAfterSeconds(), 1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(limiter.allow()) << i;
    }
    EXPECT_FALSE(limiter.allow());
    clock.now += 500ms;
    EXPECT_TRUE(limiter.allow());
    EXPECT_FALSE(limiter.allow());
    const auto d = limiter.diagnostics();
    EXPECT_EQ(d.ratePerSecond, 2);
    EXPECT_EQ(d.burst, 4);
    EXPECT_EQ(d.rejected, 2U);
}

TEST(EndpointRateLimiter, SlowRateBurstZeroAndDisabled)
{
    ManualClock clock;
    EndpointRateLimiter slow({0.1, 5}, clock.fn());
    EXPECT_EQ(slow.retryAfterSeconds(), 10);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(slow.allow());
    }
    EXPECT_FALSE(slow.allow());
    clock.now += 9s;
    EXPECT_FALSE(slow.allow());
    clock.now += 1s;
    EXPECT_TRUE(slow.allow());

    EndpointRateLimiter noBurst({3, 0}, clock.fn());
    EXPECT_EQ(noBurst.diagnostics().burst, 3);

    EndpointRateLimiter off({0, 10}, clock.fn());
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_TRUE(off.allow());
    }
    const auto d = off.diagnostics();
    EXPECT_EQ(d.ratePerSecond, 0);
    EXPECT_EQ(d.burst, 0);
    EXPECT_EQ(d.tokens, 0);
    EXPECT_EQ(off.retryAfterSeconds(), 1);
}

TEST(HandshakeLedger, PerSourceCapAndReleaseOnCompletion)
{
    auto ledger = std::make_shared<HandshakeLedger>();
    ledger->setMaxPerSource(2);
    auto a = ledger->beginHandshake(1, "10.0.0.1");
    auto b = ledger->beginHandshake(2, "10.0.0.1");
    auto c = ledger->beginHandshake(3, "10.0.0.1");
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    EXPECT_TRUE(ledger->beginHandshake(4, "10.0.0.2"));
    auto s = ledger->snapshot();
    EXPECT_EQ(s.rejectedPerSource, 1U);
    EXPECT_EQ(s.connections, 4U);

    a.release();
    a.release();
    s = ledger->snapshot();
    EXPECT_EQ(s.handshaking, 1U);
    EXPECT_EQ(s.connections, 4U);
    EXPECT_TRUE(ledger->beginHandshake(5, "10.0.0.1"));

    ledger->closed(3);
    ledger->closed(99);
    ledger->release(12345);
    EXPECT_EQ(ledger->snapshot().connections, 4U);
}

TEST(HandshakeLedger, NoCapEmptySourceAndReset)
{
    auto ledger = std::make_shared<HandshakeLedger>();
    std::vector<HandshakeLedger::Share> shares;
    for (uint64_t i = 0; i < 50; ++i)
    {
        shares.push_back(ledger->beginHandshake(i, "::ffff:127.0.0.1"));
        EXPECT_TRUE(shares.back());
    }
    ledger->setMaxPerSource(1);
    auto unknown1 = ledger->beginHandshake(100, "");
    auto unknown2 = ledger->beginHandshake(101, "");
    EXPECT_TRUE(unknown1);
    EXPECT_TRUE(unknown2);
    EXPECT_FALSE(ledger->beginHandshake(102, "::ffff:127.0.0.1"));
    ledger->recordTimeout();
    ledger->reset();
    auto s = ledger->snapshot();
    EXPECT_EQ(s.connections, 0U);
    EXPECT_EQ(s.handshaking, 0U);
    EXPECT_EQ(s.timeouts, 1U);
    EXPECT_EQ(s.rejectedPerSource, 1U);
    // Shares of before the reset release nothing of after it.
    auto fresh = ledger->beginHandshake(1, "10.1.1.1");
    shares.clear();
    EXPECT_EQ(ledger->snapshot().handshaking, 1U);
    // The per-address count dropped with the reset.
    EXPECT_TRUE(ledger->beginHandshake(2, "::ffff:127.0.0.1"));
}

// What a crowd of connections without a credential held is handed back once its last one closes: not for fewer,
// not while one is left, not for connections that showed a credential, and again for the next crowd.
TEST(HandshakeLedger, TheLastOfACrowdWithoutACredentialTellsItIsGone)
{
    auto ledger = std::make_shared<HandshakeLedger>();
    int told = 0;
    ledger->whenCrowdGone([&] { ++told; });
    std::vector<HandshakeLedger::Seat> seats;
    const auto enterCrowd = [&](uint64_t first, uint64_t count)
    {
        for (uint64_t id = first; id < first + count; ++id)
        {
            seats.push_back(ledger->enter(id));
        }
    };
    seats.push_back(ledger->enter(1));
    ledger->credentialShown(1);
    enterCrowd(2, 255);
    seats.clear();
    EXPECT_EQ(told, 0);

    auto agent = ledger->enter(1000);
    ledger->credentialShown(1000);
    enterCrowd(2, 256);
    seats.erase(seats.begin(), seats.end() - 1);
    EXPECT_EQ(told, 0);
    seats.clear();
    EXPECT_EQ(told, 1);
    enterCrowd(2000, 300);
    seats.clear();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(ledger->snapshot().connections, 1U);
}

TEST(HttpTypes, ReasonPhrases)
{
    EXPECT_EQ(reasonPhrase(418), "Status");
    EXPECT_EQ(reasonPhrase(413), "Payload Too Large");
    EXPECT_EQ(reasonPhrase(503), "Service Unavailable");
}
