// The memory of served request ids: what it answers from memory, and what it costs
// resident under a long run of changes against its stated bound.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include <kelto_db/kdb_db.h>

#include "kdb_resend.h"

namespace
{
// Serves the text under the id as the daemon does: the answer from memory, or the one given.
std::string serve(const std::string& id, const std::string& text, const std::string& ran)
{
    static char answer[KDB_ANSWER_SIZE];
    const kdb_served_key_t key = kdb_served_key(id, text);
    if (kdb_resend_answered(key, answer))
    {
        return answer;
    }
    kdb_resend_done(key, ran.c_str());
    return "ran " + ran;
}

long residentBytes()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST(KdbResend, ARequestIsKnownByItsIdAndItsTextTogether)
{
    const std::string longAnswer = "ok [" + std::string(KDB_ANSWER_SIZE - 6, 'r') + "]";
    const struct
    {
        const char* id;
        std::string text;
        std::string ran;
        std::string expected;
    } steps[] = {
        {"t1-1", "global insert-agent 901", "ok", "ran ok"},
        {"t1-1", "global insert-agent 902", "ok", "ran ok"},
        {"t1-1", "global insert-agent 901", "err second run", "ok"},
        {"t1-1", "global insert-agent 902", "err second run", "ok"},
        {"t1-2", "global insert-agent 901", "err", "ran err"},
        {"t1-3", "global sync-agent-info-get", longAnswer, "ran " + longAnswer},
        {"t1-3", "global sync-agent-info-get", "ok []", longAnswer},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(step.id) + " " + step.text);
        EXPECT_EQ(serve(step.id, step.text, step.ran), step.expected);
    }
}

// Four times the requests it keeps, some with long answers: what it made resident stays
// below its bound, each of the last it keeps is still found and its answer comes back
// whole, and the oldest are forgotten.
TEST(KdbResend, ALongRunStaysWithinItsBound)
{
    const long before = residentBytes();
    const std::string listing = "ok [" + std::string(20000, 'r') + "]";
    constexpr int kRequests = 4 * KDB_RESEND_REQUESTS_MAX;
    const auto answerOf = [&](int n) { return n % 1000 == 0 ? listing + std::to_string(n) : n % 7 == 0 ? "ok []" : "ok"; };
    const auto textOf = [](int n) {
        return R"(global update-keepalive {"id":)" + std::to_string(n % 50000)
               + R"(,"connection_status":"active","sync_status":"synced"})";
    };
    const auto idOf = [](int n) { return "0123456789abcdef-" + std::to_string(n % 5000) + "-" + std::to_string(n); };
    for (int n = 0; n < kRequests; ++n)
    {
        ASSERT_EQ(serve(idOf(n), textOf(n), answerOf(n)), "ran " + answerOf(n));
    }
    const long grown = residentBytes() - before;
    RecordProperty("resident_growth_bytes", std::to_string(grown));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' quarantine keeps this test's freed strings resident: the bound is for the real allocator.
    EXPECT_LE(grown, KDB_RESEND_HELD_MAX + 1024 * 1024);
#endif
    for (int n = kRequests - 1; n >= kRequests - KDB_RESEND_REQUESTS_MAX; --n)
    {
        ASSERT_EQ(serve(idOf(n), textOf(n), "ran again"), answerOf(n)) << n;
    }
    EXPECT_EQ(serve(idOf(0), textOf(0), "ok"), "ran ok");
}
} // namespace
