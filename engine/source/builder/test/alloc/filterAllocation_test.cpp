// Tests that passing filter runs allocate nothing, with every malloc of the process
// counted; traced runs are counted too.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "filterFixture.hpp"

// Every allocation of the process is counted at malloc and its kin: RapidJSON
// calls malloc itself, and the library's operator new takes its memory there too.
namespace
{
std::atomic<long> g_allocations {0};

void count()
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t items, std::size_t size)
{
    count();
    return __libc_calloc(items, size);
}

void* realloc(void* pointer, std::size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? ENOMEM : 0;
}
}

using namespace filtertest;

// Built without traces, as production routes are: a passing run allocates nothing.
TEST(FilterAllocation, PassingRunsAllocateNothing)
{
    const struct
    {
        const char* target;
        const char* helper;
        OpArgs args;
    } calls[] = {
        {"_s", "exists", {}},
        {"_s", "filter", {text("value")}},
        {"_o", "filter", {val(R"({"a": [1, 2], "b": "x"})")}},
        {"_s", "filter", {ref("_same")}},
        {"_o", "is_object", {}},
        {"_n", "number_gt", {val("5")}},
        {"_n", "number_lte", {ref("_m")}},
        {"_s", "string_eq", {text("value")}},
        {"_s", "string_lt", {ref("_same2")}},
        {"_s", "contains", {text("alu")}},
        {"_s", "ends_with", {text("lue")}},
        {"_n", "one_of", {val(R"([1, "a", 7.0])")}},
        {"_a", "array_contains_any", {val("9"), val(R"("x")"), text("b")}},
        {"_bits", "has_any_bit", {text("0x10")}},
        {"_ip", "is_ipv4", {}},
        {"_ip6", "is_ipv6", {}},
        {"_ip", "is_public_ip", {}},
        {"_ip6", "is_public_ip", {}},
        {"_ip", "in_cidr", {text("10.0.0.0/8"), text("192.168.0.0/16"), text("8.8.0.0/16")}},
        {"kelto.integration.category", "index_unclassified_events", {}},
    };
    const auto event = std::make_shared<json::Json>(R"({
        "_s": "value", "_same": "value", "_same2": "zzz", "_o": {"b": "x", "a": [1, 2]},
        "_n": 7, "_m": 7.5, "_a": ["a", "b", "c"], "_bits": "0X31",
        "_ip": "8.8.4.4", "_ip6": "2001:4860::8888",
        "kelto": {"integration": {"category": "unclassified"}}})");
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.helper);
        const auto term = buildFilter(call.target, call.helper, call.args, false, true);
        const auto& run = term->getPtr<TransformTerm>()->getFn();
        const auto before = g_allocations.load();
        const auto result = run(event);
        const auto after = g_allocations.load();
        EXPECT_TRUE(result.success());
        EXPECT_FALSE(result.trace().has_value());
        EXPECT_EQ(after - before, 0);
    }
}

// The counter sees both kinds: a traced run copies its text with operator new,
// a document copy takes RapidJSON's malloc.
TEST(FilterAllocation, TracedRunsAreCounted)
{
    const auto term = buildFilter("_s", "exists", {}, true);
    const auto event = std::make_shared<json::Json>(R"({"_s": "a text longer than a short string buffer"})");
    const auto before = g_allocations.load();
    const auto result = term->getPtr<TransformTerm>()->getFn()(event);
    EXPECT_GT(g_allocations.load() - before, 0);
    EXPECT_TRUE(result.trace().has_value());

    const auto rapidjsonBefore = g_allocations.load();
    json::Json copy(*event);
    EXPECT_GT(g_allocations.load() - rapidjsonBefore, 0);
}
