// Bytes from a peer as the agents' listener parses them: request heads, bodies announced, chunked or pipelined.
// Whatever arrives, a kept body is charged before it is held and every byte charged goes back to the budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "requestIntake.hpp"

namespace
{
using namespace portald::http;

// Replays each input as a peer's byte stream against a small route table, parsing one request
// after another and taking the intake's verdict on each. Three budgets local to the call do the
// accounting, and admissions are held until the inner block ends. The loop compares each body with
// its verdict; after the block has destroyed the intake and the admissions, the budgets must be
// back at their starting values.
constexpr uint64_t kBudget = 64 * 1024;
// Half the budget, so two held bodies of this size fill it.
constexpr uint64_t kMaxBody = 32 * 1024;

// Returning nothing lets the request go on, which takes an authorization value of exactly "good";
// a missing or different one is answered 401.
std::optional<HttpResponse> credentialCheck(const HttpRequest& head)
{
    const auto* authorization = findHeader(head, "authorization");
    if (authorization != nullptr && *authorization == "good")
    {
        return std::nullopt;
    }
    return HttpResponse::json(401, "{}");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static portald::common::LogThrottle throttle;
    InFlightBudget budget(kBudget);
    InFlightBudget share(kBudget / 4);
    InFlightBudget heads(kBudget / 4);
    auto policy = std::make_shared<const IntakePolicy>(
        std::vector<IntakeRoute> {{Method::POST, "/agent", true, {.headCheck = credentialCheck}},
                                  {Method::POST, "/enroll", true, {.maxBody = kMaxBody / 8, .unverified = true}},
                                  {Method::GET, "/", false, {}}},
        &budget, &share, &heads, &throttle, kMaxBody, std::chrono::seconds(10));
    static const http_parser_settings settings = restinio::impl::create_parser_settings<IntakeMethods>();
    {
        RequestIntake intake(policy);
        RequestIntake::Scope scope(&intake);
        restinio::impl::http_parser_ctx_t context(restinio::incoming_http_msg_limits_t {}.max_body_size(kMaxBody));
        http_parser parser;
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        // The first byte splits the bytes into two reads, as a socket may deliver them.
        const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
        std::vector<RequestIntake::Admission> held;
        while (!rest.empty())
        {
            http_parser_init(&parser, HTTP_REQUEST);
            context.reset();
            parser.data = &context;
            std::size_t used = 0;
            // This is the length of the second slice: with 10 bytes left and a split of 4 it is 6,
            // giving slices of 4 and 6. When the split covers all that is left, the second slice
            // is empty, which http_parser takes as end of stream.
            const auto consumed = rest.size() - std::min(rest.size(), split);
            for (const auto slice : {rest.substr(0, rest.size() - consumed), rest.substr(rest.size() - consumed)})
            {
                // A request completed in the first slice must not be fed the second, whose bytes
                // belong to whatever follows it.
                if (context.m_message_complete || HTTP_PARSER_ERRNO(&parser) != HPE_OK)
                {
                    break;
                }
                used += http_parser_execute(&parser, &settings, slice.data(), slice.size());
            }
            if (!context.m_message_complete)
            {
                break;
            }
            auto admission = intake.take();
            if (admission.kept && context.m_body.size() > admission.reservation.bytes())
            {
                __builtin_trap();
            }
            if (admission.skipped && !context.m_body.empty())
            {
                __builtin_trap();
            }
            // Read before the move below, after which admission should no longer be relied on.
            const bool skipped = admission.skipped;
            // Kept as handlers keep requests, until the peer is gone.
            held.push_back(std::move(admission));
            // With no bytes used, the next round would parse the same input again without end.
            if (used == 0 || skipped)
            {
                break;
            }
            rest.remove_prefix(std::min(used, rest.size()));
        }
    }
    // A lower figure means a charge was not given back, a higher one that too much was.
    if (budget.available() != kBudget || budget.resident() != 0 || share.available() != kBudget / 4
        || heads.available() != kBudget / 4)
    {
        __builtin_trap();
    }
    return 0;
}
