// Tests of BodyDecoder over a real reservation budget: identity and zstd bodies, refusals,
// malformed bodies, the inclusive cap, bytes charged until the last holder lets go.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portald/decoding/bodyDecoder.hpp"
#include "portald/decoding/contentEncoding.hpp"
#include "zstdFrames.hpp"

namespace
{
using portald::auth::AuthError;
using portald::auth::Payload;
using portald::decoding::BodyDecoder;
using portald::decoding::ContentEncoding;
using portald::decoding::DecodeCharge;
using portald::decoding::parseContentEncoding;
using portald::decoding::test::compressFrame;
using portald::decoding::test::patternedBytes;
using portald::decoding::test::workspaceOf;
using portald::http::InFlightBudget;

// A server that only hands out reservations of a real budget.
class BudgetServer final : public portald::http::IHttpServer
{
public:
    // Without a capacity there is no budget and every reservation fails. A capacity of 0 is
    // different: the budget exists but is disabled, and decoding goes on.
    explicit BudgetServer(std::optional<uint64_t> capacity)
    {
        if (capacity)
        {
            budget.emplace(*capacity);
        }
    }

    void addRoute(portald::http::Method,
                  const std::string&,
                  portald::http::RouteHandler,
                  bool,
                  portald::http::ResponseMode,
                  portald::http::RouteIntake) override
    {
    }
    std::optional<InFlightBudget::Reservation> tryReserveInFlightBytes(uint64_t bytes) override
    {
        // Counted before the budget is looked at, so refused attempts show up too and a count of 0
        // proves that the decoder never asked.
        ++reservationCalls;
        if (!budget)
        {
            return std::nullopt;
        }
        return budget->tryReserve(bytes);
    }
    void start(const portald::http::HttpServerConfig&) override {}
    void stopAccepting() override {}
    void stop() override {}

    std::optional<InFlightBudget> budget;
    int reservationCalls {0};
};

// The view is taken from the string inside the shared owner, not from the argument, so it stays
// valid for as long as a copy of the payload lives.
Payload payloadOf(std::string body)
{
    auto owner = std::make_shared<const std::string>(std::move(body));
    return Payload {owner, *owner};
}

TEST(ContentEncodingTest, OnlyZstdInAnyCaseIsZstd)
{
    EXPECT_EQ(parseContentEncoding(std::nullopt), ContentEncoding::identity);
    for (const char* zstd : {"zstd", "ZSTD", "ZsTd"})
    {
        EXPECT_EQ(parseContentEncoding(std::string_view {zstd}), ContentEncoding::zstd) << zstd;
    }
    // These are read as C strings, so "z\0td" arrives as the single character "z" and fails on its
    // length.
    for (const char* other : {"", "zstd ", " zstd", "zst", "gzip", "identity", "zstd,gzip", "z\0td"})
    {
        EXPECT_EQ(parseContentEncoding(std::string_view {other}), ContentEncoding::unsupported) << other;
    }
    // The explicit length keeps the NUL inside the view. The value passes the length check and is
    // refused at its third character.
    EXPECT_EQ(parseContentEncoding(std::string_view {"zs\0d", 4}), ContentEncoding::unsupported);
}

TEST(BodyDecoderTest, IdentityBodyIsLeftAlone)
{
    BudgetServer server(1 << 20);
    // The cap of 10 is shorter than the body, so success shows that the cap applies to decoded
    // output and not to identity bodies.
    BodyDecoder decoder(server, true, 10);
    auto payload = payloadOf("plain body well over the cap");
    const auto before = payload;

    EXPECT_EQ(decoder.decode(ContentEncoding::identity, payload, {}), AuthError::None);
    EXPECT_EQ(payload.owner, before.owner);
    // Comparing addresses instead of contents proves that the bytes were not copied.
    EXPECT_EQ(payload.bytes.data(), before.bytes.data());
    EXPECT_EQ(server.reservationCalls, 0);
}

// A disabled decoder and an unsupported encoding must be turned away before the budget is touched.
// Without any budget the decoder does ask, and the failed reservation is reported as BodyTooLarge.
TEST(BodyDecoderTest, RefusalsBeforeDecodingTakeNoReservation)
{
    BudgetServer server(1 << 20);
    auto payload = payloadOf(compressFrame("abc", true));

    EXPECT_EQ(BodyDecoder(server, false, 0).decode(ContentEncoding::zstd, payload, {}),
              AuthError::UnsupportedContentEncoding);
    EXPECT_EQ(BodyDecoder(server, true, 0).decode(ContentEncoding::unsupported, payload, {}),
              AuthError::UnsupportedContentEncoding);
    EXPECT_EQ(server.reservationCalls, 0);

    BudgetServer withoutBudget(std::nullopt);
    EXPECT_EQ(BodyDecoder(withoutBudget, true, 0).decode(ContentEncoding::zstd, payload, {}), AuthError::BodyTooLarge);
}

// Covers a payload without an owner, an empty body, two frames in a row and a frame missing its
// first byte.
TEST(BodyDecoderTest, MalformedBodiesLeaveThePayloadAndTheBudget)
{
    BudgetServer server(1 << 20);
    BodyDecoder decoder(server, true, 0);
    // The declared size matters for the doubled frame: its 5000 bytes are charged before decoding
    // finds the second frame, so the budget check below sees whether a charge already made is
    // returned.
    const auto frame = compressFrame(patternedBytes(5000), true);
    for (auto payload : {Payload {}, payloadOf(""), payloadOf(frame + frame), payloadOf(frame.substr(1))})
    {
        const auto before = payload;
        EXPECT_EQ(decoder.decode(ContentEncoding::zstd, payload, {}), AuthError::MalformedContentEncoding);
        EXPECT_EQ(payload.owner, before.owner);
        EXPECT_EQ(payload.bytes.data(), before.bytes.data());
        EXPECT_EQ(server.budget->available(), 1U << 20);
    }
}

// One body size against one cap. A `capacity` of 0 disables the budget, and a `cap` of 0 removes
// the limit.
struct CapCase
{
    const char* name;
    uint64_t capacity;
    std::size_t decodedSize;
    uint64_t cap;
    AuthError expected;
};

class BodyDecoderCapTest : public ::testing::TestWithParam<CapCase>
{
};

// A disabled budget holds nothing, yet the cap still bounds the output.
TEST_P(BodyDecoderCapTest, CapIsInclusive)
{
    const auto& param = GetParam();
    BudgetServer server(param.capacity);
    BodyDecoder decoder(server, true, param.cap);
    const auto plain = patternedBytes(param.decodedSize);
    // With the size declared, the decoder asks for all of it in one step, so the cap is compared
    // with the exact decoded size and not with a doubled one.
    auto payload = payloadOf(compressFrame(plain, true));
    const auto before = payload;

    EXPECT_EQ(decoder.decode(ContentEncoding::zstd, payload, {}), param.expected);
    if (param.expected == AuthError::None)
    {
        EXPECT_EQ(payload.view(), plain);
    }
    else
    {
        EXPECT_EQ(payload.owner, before.owner);
        // For the disabled budget this expects 0 available bytes, the same as its capacity.
        EXPECT_EQ(server.budget->available(), param.capacity);
    }
}

// A size of 70000 under a cap of 70000 passes and 70001 fails, with and without a working budget.
// The last case turns both limits off, so 300000 bytes go through.
INSTANTIATE_TEST_SUITE_P(Caps,
                         BodyDecoderCapTest,
                         ::testing::Values(CapCase {"ExactBudgeted", 1 << 22, 70000, 70000, AuthError::None},
                                           CapCase {"OneOverBudgeted", 1 << 22, 70001, 70000, AuthError::BodyTooLarge},
                                           CapCase {"ExactUnbudgeted", 0, 70000, 70000, AuthError::None},
                                           CapCase {"OneOverUnbudgeted", 0, 70001, 70000, AuthError::BodyTooLarge},
                                           CapCase {"NoCapUnbudgeted", 0, 300000, 0, AuthError::None}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one charge through its life: made while decoding, kept while two payloads share the
// body, returned when the second one goes.
TEST(BodyDecoderTest, DecodedBytesStayChargedUntilTheLastHolderLetsGo)
{
    constexpr uint64_t kCapacity = 1 << 22;
    BudgetServer server(kCapacity);
    BodyDecoder decoder(server, true, 0);
    const auto plain = patternedBytes(100000);
    auto payload = payloadOf(compressFrame(plain, true));
    // A weak pointer watches the compressed body without keeping it alive. `payload` is its only
    // holder, so replacing the owner in decode must free it.
    std::weak_ptr<const void> compressed = payload.owner;

    ASSERT_EQ(decoder.decode(ContentEncoding::zstd, payload, {}), AuthError::None);
    EXPECT_EQ(payload.view(), plain);
    EXPECT_TRUE(compressed.expired());
    // Exactly the declared 100000 bytes remain charged, which also shows that the decoder's
    // workspace has been given back.
    EXPECT_EQ(server.budget->available(), kCapacity - 100000);
    EXPECT_EQ(server.budget->resident(), 1U);

    // The copy shares the owner, so clearing `payload` next must not release the charge; only
    // dropping this copy does.
    auto forwarded = std::make_shared<Payload>(payload);
    payload = {};
    EXPECT_EQ(server.budget->available(), kCapacity - 100000);
    forwarded.reset();
    EXPECT_EQ(server.budget->available(), kCapacity);
    EXPECT_EQ(server.budget->resident(), 0U);
}

// The caller's count accepts every step, so the refusal can come only from the budget. The step it
// refuses must be refunded, and just that one.
TEST(BodyDecoderTest, BudgetShortOfAGrowthRefundsItOnce)
{
    const auto frame = compressFrame(patternedBytes(300000), false);
    // Room for the workspace and the first 64 KiB step only.
    const uint64_t capacity = workspaceOf(frame) + 65536 + 100;
    BudgetServer server(capacity);
    BodyDecoder decoder(server, true, 0);
    std::vector<uint64_t> charged;
    std::vector<uint64_t> refunded;
    DecodeCharge charge {[&](uint64_t n)
                         {
                             charged.push_back(n);
                             return true;
                         },
                         [&](uint64_t n) { refunded.push_back(n); }};
    auto payload = payloadOf(frame);

    EXPECT_EQ(decoder.decode(ContentEncoding::zstd, payload, charge), AuthError::BodyTooLarge);
    // The first 65536 bytes fit and leave 100 free. The second chunk needs 131072 in total, which
    // is also the doubled target, so there is no smaller request to fall back on and decoding
    // ends.
    EXPECT_EQ(charged, (std::vector<uint64_t> {65536, 65536}));
    EXPECT_EQ(refunded, std::vector<uint64_t> {65536});
    // The workspace and the first step are both back in the budget after the failure.
    EXPECT_EQ(server.budget->available(), capacity);
}

// The budget is disabled and there is no cap, so the caller's limit of 200000 bytes, summed over
// both bodies, is the only bound.
TEST(BodyDecoderTest, CallerChargeBoundsTheOutput)
{
    BudgetServer server(0);
    BodyDecoder decoder(server, true, 0);
    uint64_t total = 0;
    int refunds = 0;
    DecodeCharge charge {[&](uint64_t n)
                         {
                             if (total + n > 200000)
                             {
                                 return false;
                             }
                             total += n;
                             return true;
                         },
                         [&](uint64_t) { ++refunds; }};
    auto small = payloadOf(compressFrame(patternedBytes(150000), false));
    auto large = payloadOf(compressFrame(patternedBytes(300000), false));

    // Two steps bring the total to 131072. The third asks for 131072 more and is refused, then the
    // exact remainder of 18928 is accepted, so the total ends at 150000.
    EXPECT_EQ(decoder.decode(ContentEncoding::zstd, small, charge), AuthError::None);
    EXPECT_EQ(small.view().size(), 150000U);
    // The total carries over from the small body, so the first step of 65536 would reach 215536
    // and is refused at once.
    EXPECT_EQ(decoder.decode(ContentEncoding::zstd, large, charge), AuthError::BodyTooLarge);
    // A charge the caller itself refused was never counted, so there is nothing to refund.
    EXPECT_EQ(refunds, 0);
}

} // namespace
