// Tests of the zstd decode with a charge log: growth charges, refused doublings, declared
// sizes and workspaces as limits, refused frames.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portald/decoding/zstdDecode.hpp"
#include "zstdFrames.hpp"

namespace
{
using portald::common::zstdDecode;
using portald::common::ZstdDecodeError;
using portald::decoding::test::compressFrame;
using portald::decoding::test::frameHeaderWithWindowByte;
using portald::decoding::test::patternedBytes;
using portald::decoding::test::workspaceOf;

// Records every charge; refuses those listed by position (0-based).
struct ChargeLog
{
    // Holds each request as it was made, refused ones included, so tests can compare the order and
    // the sizes.
    std::vector<uint64_t> workspace;
    std::vector<uint64_t> growth;
    bool refuseWorkspace {false};
    std::vector<std::size_t> refusedGrowth;

    // The callback captures `this`, so the log must outlive it and stay in place.
    std::function<bool(uint64_t)> workspaceCallback()
    {
        return [this](uint64_t n)
        {
            workspace.push_back(n);
            return !refuseWorkspace;
        };
    }
    std::function<bool(uint64_t)> growthCallback()
    {
        return [this](uint64_t n)
        {
            // Recorded before the lookup, so `growth.size() - 1` is the position of the current
            // request: the first call checks 0, the second 1.
            growth.push_back(n);
            return std::find(refusedGrowth.begin(), refusedGrowth.end(), growth.size() - 1) == refusedGrowth.end();
        };
    }
};

portald::common::ZstdDecodeResult decodeWith(const std::string& input, ChargeLog& log)
{
    const auto workspace = log.workspaceCallback();
    const auto growth = log.growthCallback();
    return zstdDecode(input, workspace, growth);
}

// Empty when decoding succeeded, so a test can compare the error without handling the variant.
std::optional<ZstdDecodeError> errorOf(const portald::common::ZstdDecodeResult& result)
{
    if (const auto* error = std::get_if<ZstdDecodeError>(&result))
    {
        return *error;
    }
    return std::nullopt;
}

// A body, how its frame is made, and the charges it should cause. `expectedGrowth` lists
// increments, not running totals.
struct GrowthCase
{
    const char* name;
    std::size_t size;
    bool zeros;
    bool declareSize;
    std::vector<uint64_t> expectedGrowth;
};

class ZstdGrowthTest : public ::testing::TestWithParam<GrowthCase>
{
};

TEST_P(ZstdGrowthTest, DecodesWholeWithTheExpectedCharges)
{
    const auto& param = GetParam();
    const auto plain = param.zeros ? std::string(param.size, '\0') : patternedBytes(param.size);
    const auto frame = compressFrame(plain, param.declareSize);
    ChargeLog log;

    const auto result = decodeWith(frame, log);

    ASSERT_FALSE(errorOf(result).has_value());
    EXPECT_EQ(std::get<std::string>(result), plain);
    // The workspace is asked for exactly once, with the size computed from the same frame header.
    EXPECT_EQ(log.workspace, std::vector<uint64_t> {workspaceOf(frame)});
    EXPECT_EQ(log.growth, param.expectedGrowth);
}

// A declared size is charged in one step. Without it the approved total starts at 65536 and
// doubles: 1 MiB goes through 65536, 131072, 262144, 524288 and 1048576, and the list holds the
// differences. ManyChunks, at 589841 bytes, ends on the same total. A declared size of 0 asks for
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Frames,
    ZstdGrowthTest,
    ::testing::Values(
        // A tiny frame whose output keeps coming after all input is read.
        GrowthCase {"MiBOfZerosDeclared", 1 << 20, true, true, {1 << 20}},
        GrowthCase {"MiBOfZerosUndeclared", 1 << 20, true, false, {65536, 65536, 131072, 262144, 524288}},
        GrowthCase {"HundredThousandDeclared", 100000, false, true, {100000}},
        GrowthCase {"HundredThousandUndeclared", 100000, false, false, {65536, 65536}},
        GrowthCase {"ExactlyOneChunk", 65536, false, false, {65536}},
        GrowthCase {"ManyChunks", 9 * 65536 + 17, false, false, {65536, 65536, 131072, 262144, 524288}},
        GrowthCase {"EmptyDeclared", 0, false, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// After the first 65536 bytes the doubled total of 131072 is refused. The decoder then asks only
// for what it needs, 100000 - 65536 = 34464, and finishes.
TEST(ZstdDecodeTest, RefusedDoublingAsksForTheExactNeed)
{
    const auto plain = patternedBytes(100000);
    const auto frame = compressFrame(plain, false);
    ChargeLog log;
    log.refusedGrowth = {1};

    const auto result = decodeWith(frame, log);

    ASSERT_FALSE(errorOf(result).has_value());
    EXPECT_EQ(std::get<std::string>(result), plain);
    EXPECT_EQ(log.growth, (std::vector<uint64_t> {65536, 65536, 34464}));
}

// Position 1 is the doubled step and position 2 the exact need. With both refused there is no
// third attempt.
TEST(ZstdDecodeTest, RefusingDoublingAndExactNeedIsALimit)
{
    const auto frame = compressFrame(patternedBytes(100000), false);
    ChargeLog log;
    log.refusedGrowth = {1, 2};

    EXPECT_EQ(errorOf(decodeWith(frame, log)), ZstdDecodeError::LimitExceeded);
    EXPECT_EQ(log.growth, (std::vector<uint64_t> {65536, 65536, 34464}));
}

// A declared size is asked for before any output is decoded and has no smaller fallback, so one
// refusal ends the decode after a single request.
TEST(ZstdDecodeTest, RefusedDeclaredSizeIsALimit)
{
    ChargeLog log;
    log.refusedGrowth = {0};

    EXPECT_EQ(errorOf(decodeWith(compressFrame(std::string(1 << 20, '\0'), true), log)), ZstdDecodeError::LimitExceeded);
    EXPECT_EQ(log.growth, std::vector<uint64_t> {1 << 20});
}

// The workspace is charged before the output, so the 3 declared bytes of this frame are never
// asked for.
TEST(ZstdDecodeTest, RefusedWorkspaceDecodesNothing)
{
    ChargeLog log;
    log.refuseWorkspace = true;

    EXPECT_EQ(errorOf(decodeWith(compressFrame("abc", true), log)), ZstdDecodeError::LimitExceeded);
    EXPECT_EQ(log.workspace.size(), 1U);
    EXPECT_TRUE(log.growth.empty());
}

// `reachesWorkspace` tells the two stages apart: false when the header checks refuse the input,
// true when the workspace was charged and decoding failed later.
struct RefusedFrame
{
    const char* name;
    std::string input;
    ZstdDecodeError error;
    bool reachesWorkspace;
};

class ZstdRefusedFrameTest : public ::testing::TestWithParam<RefusedFrame>
{
};

TEST_P(ZstdRefusedFrameTest, GivesItsErrorAndNoOutput)
{
    ChargeLog log;
    EXPECT_EQ(errorOf(decodeWith(GetParam().input, log)), GetParam().error);
    EXPECT_EQ(log.workspace.size(), GetParam().reachesWorkspace ? 1U : 0U);
}

// `fromEnd` counts from 1, so 1 is the last byte, and must not exceed the frame's size. XOR with a
// nonzero value changes the byte whatever it was.
std::string withFlippedByte(std::string frame, std::size_t fromEnd)
{
    frame[frame.size() - fromEnd] = static_cast<char>(frame[frame.size() - fromEnd] ^ 0x5A);
    return frame;
}

// Made with a checksum, which zstd stores in the last four bytes of the frame, so flipping the
// second byte from the end damages the checksum and leaves the compressed data alone.
const std::string kSmallFrame = compressFrame(patternedBytes(300000), true, true);
// Has no checksum, so cutting its last byte takes away compressed data instead.
const std::string kZerosFrame = compressFrame(std::string(1 << 20, '\0'), true);

// The first five inputs fail before the workspace is charged. With two frames or a stray byte, the
// first frame completes while input is left over. A cut frame is the opposite: the input runs out
// while the decoder still expects more.
INSTANTIATE_TEST_SUITE_P(
    Frames,
    ZstdRefusedFrameTest,
    ::testing::Values(
        RefusedFrame {"Empty", "", ZstdDecodeError::Malformed, false},
        RefusedFrame {"WrongMagic", "not a zstd frame at all", ZstdDecodeError::Malformed, false},
        RefusedFrame {"ShorterThanHeader", kSmallFrame.substr(0, 3), ZstdDecodeError::Malformed, false},
        RefusedFrame {"Skippable", std::string {"\x50\x2A\x4D\x18\x03\x00\x00\x00xyz", 11}, ZstdDecodeError::Malformed,
                      false},
        // Exponent 14: a 16 MiB window.
        RefusedFrame {"WindowOf16MiB", frameHeaderWithWindowByte(14 << 3), ZstdDecodeError::LimitExceeded, false},
        RefusedFrame {"TwoFrames", kSmallFrame + kSmallFrame, ZstdDecodeError::Malformed, true},
        RefusedFrame {"StrayByteAfterFrame", kSmallFrame + "x", ZstdDecodeError::Malformed, true},
        RefusedFrame {"CutOneByteShort", kSmallFrame.substr(0, kSmallFrame.size() - 1), ZstdDecodeError::Malformed,
                      true},
        RefusedFrame {"ZerosCutOneByteShort", kZerosFrame.substr(0, kZerosFrame.size() - 1),
                      ZstdDecodeError::Malformed, true},
        RefusedFrame {"ChecksumMismatch", withFlippedByte(kSmallFrame, 2), ZstdDecodeError::Malformed, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
