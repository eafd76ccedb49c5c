// Tests of the server's admission parts: InFlightBudget reservations, EndpointRateLimiter
// bursts and refills, source keys, HandshakeLedger per-source caps, releases and fair-share cuts.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "handshakeLedger.hpp"
#include "portald/http_server/endpointRateLimiter.hpp"
#include "portald/http_server/httpTypes.hpp"
#include "portald/http_server/inFlightBudget.hpp"
#include "portald/http_server/sourceKey.hpp"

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

TEST(SourceKey, AnIpv4AddressOrAnIpv6Slash64)
{
    const struct
    {
        const char* address;
        const char* source;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"", ""},
        {"not-an-address", "not-an-address"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(sourceKey(c.address), c.source) << c.address;
    }
}

// Handshakes holding 1,000 bytes together at most, with a deadline of 4 s: no handshake younger than 1 s is cut
// to make room, and an address cut waits 0.4 s before it may open again. A step naming a handshake already open
// charges it anew, as its opening grows.
TEST(HandshakeLedger, BeyondTheBoundTheOldestOfTheSourceHoldingTheMostGivesWay)
{
    struct Step
    {
        int64_t atMs;
        std::string name;
        std::string address;
        uint64_t bytes;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> cut;
        std::vector<std::string> refused;
        uint64_t cap {0};
    };
    const Case cases[] = {
        {"the oldest of the source holding the most, not the oldest of all",
         {{0, "lone", "10.0.0.9", 100},
          {0, "a1", "10.0.0.1", 150},
          {0, "a2", "10.0.0.1", 150},
          {0, "a3", "10.0.0.1", 150},
          {0, "a4", "10.0.0.1", 150},
          {0, "a5", "10.0.0.1", 150},
          {2000, "b1", "10.0.0.2", 100},
          {2000, "b2", "10.0.0.2", 100}},
         {"a1"},
         {}},
        {"a source holding one gives way only once every other holds one",
         {{0, "lone", "10.0.0.9", 400},
          {0, "a1", "10.0.0.1", 300},
          {1500, "a2", "10.0.0.1", 300},
          {3000, "c", "10.0.0.3", 200},
          {3000, "d", "10.0.0.4", 200}},
         {"a1", "lone"},
         {}},
        {"none younger than the floor, none refused beyond the bound; the oldest gives way once past the floor",
         {{0, "a1", "10.0.0.1", 500},
          {500, "a2", "10.0.0.1", 300},
          {600, "b", "10.0.0.2", 300},
          {700, "a3", "10.0.0.1", 100},
          {1100, "c", "10.0.0.3", 10}},
         {"a1"},
         {}},
        {"an opening that grows while its source holds others beyond its part gives way itself, young as it is",
         {{0, "a1", "10.0.0.1", 400}, {0, "a2", "10.0.0.1", 300}, {0, "b", "10.0.0.2", 200}, {100, "a2", "10.0.0.1", 500}},
         {"a2"},
         {}},
        {"among sources holding as much, the oldest holder goes first",
         {{0, "q", "10.0.0.3", 500}, {100, "p", "10.0.0.2", 500}, {1500, "r", "10.0.0.4", 10}},
         {"q"},
         {}},
        {"an IPv6 /64 is one source, and an IPv4-mapped address is its IPv4 one",
         {{0, "a1", "2001:db8::1", 300},
          {0, "a2", "2001:db8::2", 300},
          {0, "lone", "2001:db8:0:1::1", 350},
          {0, "v4", "::ffff:192.0.2.1", 10},
          {2000, "c", "192.0.2.1", 100}},
         {"a1"},
         {}},
        {"the cap counts each address, not its /64",
         {{0, "a1", "2001:db8::1", 1},
          {0, "a2", "2001:db8::2", 1},
          {0, "a3", "2001:db8::3", 1},
          {0, "a4", "2001:db8::1", 1},
          {0, "a5", "2001:db8::1", 1}},
         {},
         {"a5"},
         2},
        {"the wait after a cut is the address's, not its /64's",
         {{0, "a1", "2001:db8::1", 600},
          {0, "a2", "2001:db8::1", 300},
          {2000, "b", "10.0.0.2", 200},
          {2100, "x", "2001:db8::7", 10},
          {2100, "a3", "2001:db8::1", 10}},
         {"a1"},
         {"a3"}},
        {"a source cut waits before it may open again",
         {{0, "a1", "10.0.0.1", 600},
          {0, "a2", "10.0.0.1", 300},
          {2000, "b", "10.0.0.2", 200},
          {2200, "a3", "10.0.0.1", 10},
          {2200, "c", "10.0.0.3", 10},
          {2400, "a4", "10.0.0.1", 10}},
         {"a1"},
         {"a3"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int64_t now = 0;
        auto ledger = std::make_shared<HandshakeLedger>([&now] { return now; });
        ledger->setHandshakeBound(1000);
        ledger->setHandshakeDeadline(4'000'000'000);
        ledger->setMaxPerSource(c.cap);
        std::vector<std::string> cut;
        std::vector<std::string> refused;
        std::map<std::string, HandshakeLedger::Share> shares;
        uint64_t connection = 1;
        for (const auto& step : c.steps)
        {
            now = step.atMs * 1'000'000;
            if (const auto open = shares.find(step.name); open != shares.end())
            {
                ledger->chargeOrWait(open->second, step.bytes, [] {}, false);
                continue;
            }
            auto share = ledger->beginHandshake(connection++, step.address);
            if (!share)
            {
                refused.push_back(step.name);
                continue;
            }
            ledger->armCutter(share, [&cut, name = step.name](HandshakeLedger::Cut) { cut.push_back(name); });
            ledger->charge(share, step.bytes);
            shares.emplace(step.name, std::move(share));
        }
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(refused, c.refused);
    }
}

// A handshake whose bytes would pass the bound once those past the floor gave way waits for room, whatever its
// source holds: the waiter whose source holds the least is told first, then the next while room is left; the first
// waiter is asked to look again once the oldest in progress passes the floor, and then the oldest gives way, never
// a waiter.
TEST(HandshakeLedger, BeyondTheBoundAHandshakeWaitsForRoomTheLeastHeldSourceFirst)
{
    int64_t now = 0;
    auto ledger = std::make_shared<HandshakeLedger>([&now] { return now; });
    ledger->setHandshakeBound(1000);
    ledger->setHandshakeDeadline(4'000'000'000);
    std::vector<HandshakeLedger::Share> shares;
    std::vector<std::string> cut;
    const auto open = [&](const char* address, uint64_t bytes)
    {
        shares.push_back(ledger->beginHandshake(shares.size() + 1, address));
        ledger->armCutter(shares.back(), [&cut, address](HandshakeLedger::Cut) { cut.push_back(address); });
        ledger->charge(shares.back(), bytes);
        return shares.size() - 1;
    };
    std::vector<std::string> told;
    const auto tell = [&](const char* name) { return [&told, name] { told.push_back(name); }; };
    const auto first = open("10.0.0.1", 600);
    const auto second = open("10.0.0.1", 100);
    open("10.0.0.1", 50);
    int64_t retryIn = 0;
    EXPECT_FALSE(ledger->chargeOrWait(shares[second], 500, tell("second"), true, &retryIn));
    EXPECT_EQ(retryIn, 1'000'000'000);
    const auto lone = open("10.0.0.2", 100);
    EXPECT_FALSE(ledger->chargeOrWait(shares[lone], 400, tell("lone"), true, &retryIn));
    EXPECT_EQ(retryIn, 0);
    EXPECT_TRUE(told.empty());

    shares[first].release();
    EXPECT_EQ(told, std::vector<std::string> {"lone"});
    EXPECT_TRUE(ledger->chargeOrWait(shares[lone], 400, tell("lone"), true));
    EXPECT_EQ(told, (std::vector<std::string> {"lone", "second"}));
    EXPECT_TRUE(ledger->chargeOrWait(shares[second], 500, tell("second"), true));

    // 950 held: a newcomer waits until the floor, then the oldest of the source holding the most gives way.
    const auto late = open("10.0.0.3", 10);
    EXPECT_FALSE(ledger->chargeOrWait(shares[late], 300, tell("late"), true, &retryIn));
    EXPECT_EQ(retryIn, 1'000'000'000);
    EXPECT_TRUE(cut.empty());
    now = 1'000'000'000;
    EXPECT_FALSE(ledger->chargeOrWait(shares[late], 300, tell("late"), true));
    EXPECT_EQ(cut, std::vector<std::string> {"10.0.0.1"});
    // What the one cut holds counts until it is gone: then the waiter is told, and none else is cut.
    shares[second].release();
    EXPECT_EQ(told.back(), "late");
    EXPECT_TRUE(ledger->chargeOrWait(shares[late], 300, tell("late"), true));
    EXPECT_EQ(cut.size(), 1U);
    // Its address waits after the cut; one the server cut for its own sake too.
    EXPECT_FALSE(ledger->beginHandshake(100, "10.0.0.1"));
    ledger->holdBack(shares[late]);
    EXPECT_FALSE(ledger->beginHandshake(101, "10.0.0.3"));
    EXPECT_TRUE(ledger->beginHandshake(102, "10.0.0.4"));
}

namespace
{
// A ledger whose handshakes hold 1,000 bytes together at most, with a deadline of 4 s (a floor of 1 s), on a
// clock the test moves; each handshake opened on it is charged what it holds.
struct SmallLedger
{
    SmallLedger()
    {
        ledger->setHandshakeBound(1000);
        ledger->setHandshakeDeadline(4'000'000'000);
    }
    SmallLedger(const SmallLedger&) = delete;
    SmallLedger& operator=(const SmallLedger&) = delete;

    HandshakeLedger::Share open(const char* address, uint64_t bytes,
                                HandshakeLedger::HandshakeCutter cutter = [](HandshakeLedger::Cut) {})
    {
        auto share = ledger->beginHandshake(next++, address);
        ledger->armCutter(share, std::move(cutter));
        ledger->charge(share, bytes);
        return share;
    }

    int64_t now {0};
    std::shared_ptr<HandshakeLedger> ledger = std::make_shared<HandshakeLedger>([this] { return now; });
    uint64_t next {1};
};
} // namespace

// The waiter asked to look again on its own is asked again each time it still finds no room: at the floor of the
// oldest (a source with one) nothing may give way while another source holds several younger ones, and once the
// oldest of those passes the floor it gives way only when someone looks.
TEST(HandshakeLedger, AWaiterThatLooksAgainOnItsOwnIsAskedAgainUntilItFindsRoom)
{
    SmallLedger small;
    auto& ledger = small.ledger;
    std::vector<std::string> cut;
    const auto cutAs = [&cut](const char* name) { return [&cut, name](HandshakeLedger::Cut) { cut.push_back(name); }; };
    auto lone = small.open("10.0.0.1", 300, cutAs("lone"));
    small.now = 500'000'000;
    auto b1 = small.open("10.0.0.2", 300, cutAs("b1"));
    auto b2 = small.open("10.0.0.2", 300, cutAs("b2"));
    small.now = 600'000'000;
    auto agent = small.open("10.0.0.3", 50, cutAs("agent"));
    int told = 0;
    int64_t retryIn = 0;
    EXPECT_FALSE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true, &retryIn));
    EXPECT_EQ(retryIn, 400'000'000);
    small.now += retryIn;
    EXPECT_FALSE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true, &retryIn));
    EXPECT_TRUE(cut.empty());
    ASSERT_GT(retryIn, 0);
    while (cut.empty() && small.now < 4'000'000'000)
    {
        small.now += retryIn;
        EXPECT_FALSE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true, &retryIn));
    }
    EXPECT_EQ(cut, std::vector<std::string> {"b1"});
    EXPECT_GE(small.now, 1'500'000'000);
    b1.release();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true));
}

// A waiter told of room keeps it: first reads of new connections, which never wait, may take the bound again
// before the waiter looks, and it goes on; told while the bound still has no room for it, it waits again.
TEST(HandshakeLedger, AWaiterToldOfRoomIsNotKeptOutByFirstReadsTakenMeanwhile)
{
    SmallLedger small;
    auto& ledger = small.ledger;
    int told = 0;
    auto held = small.open("10.0.0.1", 900);
    auto agent = small.open("10.0.0.2", 50);
    EXPECT_FALSE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true));
    held.release();
    EXPECT_EQ(told, 1);
    auto firstRead = small.open("10.0.0.3", 700);
    EXPECT_TRUE(ledger->chargeOrWait(agent, 400, [&told] { ++told; }, true));

    // Room for less than it asked: told, it still waits.
    auto agent2 = small.open("10.0.0.4", 50);
    EXPECT_FALSE(ledger->chargeOrWait(agent2, 500, [&told] { ++told; }, true));
    agent.release();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(ledger->chargeOrWait(agent2, 500, [&told] { ++told; }, true));
}

TEST(HttpTypes, ReasonPhrases)
{
    EXPECT_EQ(reasonPhrase(418), "Status");
    EXPECT_EQ(reasonPhrase(413), "Payload Too Large");
    EXPECT_EQ(reasonPhrase(503), "Service Unavailable");
}
