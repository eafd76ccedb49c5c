// Tests of the shared pattern table: one compile while held, dropped entries
// and threads building the same content.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <hlp/parsers/eof.hpp>
#include <logpar/sharedParsers.hpp>

#include "fixture.hpp"

using hlp::logpar::Logpar;
using hlp::logpar::ParserType;
using hlp::logpar::SharedParsers;

namespace
{
// Counts the literal parsers built: one per literal of each expression compiled.
class SharedParsersTest : public ::testing::Test
{
protected:
    SharedParsersTest()
    {
        auto logpar = std::make_shared<Logpar>(overrides(), fixtureSchema());
        logpar->registerBuilder(ParserType::P_LITERAL,
                                [this](const hlp::Params&)
                                {
                                    ++built;
                                    return hlp::parsers::getEofParser({});
                                });
        parsers = std::make_unique<SharedParsers>(std::move(logpar));
    }

    std::atomic<int> built {0};
    std::unique_ptr<SharedParsers> parsers;
};
} // namespace

TEST_F(SharedParsersTest, CompilesAnExpressionOnceWhileItIsHeld)
{
    auto first = parsers->get("alpha");
    EXPECT_EQ(parsers->get("alpha"), first);
    EXPECT_EQ(built, 1);
    EXPECT_NE(parsers->get("beta"), first);
    EXPECT_EQ(built, 2);

    // Once nothing holds it, the next build compiles it again rather than keeping it for ever.
    first.reset();
    parsers->get("alpha");
    EXPECT_EQ(built, 3);
}

TEST_F(SharedParsersTest, DroppingReleasedEntriesKeepsTheHeldOnes)
{
    // Enough distinct expressions for several sweeps, every other one released at once.
    std::vector<std::shared_ptr<const hlp::logpar::Compiled>> held;
    for (int n = 0; n < 300; ++n)
    {
        auto compiled = parsers->get("x" + std::to_string(n));
        if (n % 2 == 0)
        {
            held.push_back(std::move(compiled));
        }
    }
    ASSERT_EQ(built, 300);
    for (int n = 0; n < 300; n += 2)
    {
        EXPECT_EQ(parsers->get("x" + std::to_string(n)), held[n / 2]) << n;
    }
    EXPECT_EQ(built, 300);
}

TEST_F(SharedParsersTest, ThreadsBuildingTheSameContentGetOneParser)
{
    constexpr int THREADS = 8;
    std::vector<std::shared_ptr<const hlp::logpar::Compiled>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([&, t] { got[t] = parsers->get("same"); });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (const auto& compiled : got)
    {
        EXPECT_EQ(compiled, got.front());
    }
}
