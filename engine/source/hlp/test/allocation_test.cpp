// Tests that matching and handing out parse results allocate nothing, by counting
// every call to operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <hlp/parsers/date.hpp>
#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/numeric.hpp>
#include <hlp/parsers/quoted.hpp>
#include <hlp/parsers/text.hpp>

#include "runParser.hpp"

namespace
{
std::atomic<long> g_allocations {0};
} // namespace

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
    {
        return p;
    }
    throw std::bad_alloc();
}

// Out of line, as a replacement must be: inlined at a `new` expression, the
// compiler would see memory of operator new handed to free.
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// The syntax phase runs on every event: matching a field, and handing out
// its token, must not allocate.
TEST(AllocationTest, MatchingAllocatesNothing)
{
    const std::pair<hlp::parser::Parser, std::string_view> cases[] = {
        {hlp::parsers::getNumericParser<std::int64_t>(hlptest::params()), "-1234567890 rest"},
        {hlp::parsers::getNumericParser<double>(hlptest::params()), "-12.5e-3 rest"},
        {hlp::parsers::getIPParser(hlptest::params()), "2001:db8::ff00:42:8329 rest"},
        {hlp::parsers::getQuotedParser(hlptest::params()), R"("a \"quoted\" text" rest)"},
        {hlp::parsers::getTextParser(hlptest::params({}, {" "})), "word rest"},
        // Dates without a zone name, with a year and without.
        {hlp::parsers::getDateParser(hlptest::params({"SYSLOG"})), "Mar  4 05:06:07 rest"},
        {hlp::parsers::getDateParser(hlptest::params({"ISO8601"})), "2021-03-04T05:06:07.5+02:00 rest"},
    };
    for (const auto& [parser, input] : cases)
    {
        SCOPED_TRACE(input);
        const auto before = g_allocations.load();
        auto result = parser(input);
        const auto after = g_allocations.load();
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.remaining, " rest");
        EXPECT_EQ(after - before, 0);
    }
}
