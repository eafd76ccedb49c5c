// Tests of the step result: constructors, success flag, trace, and the moved payload.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <base/error.hpp>
#include <base/result.hpp>

using namespace base::result;

TEST(ResultTest, ConstructorsSetFlagAndTrace)
{
    // Without a trace argument the optional stays unset, so a caller can tell "no trace" from a
    // trace that is an empty text.
    auto ok = makeSuccess<int>(1);
    EXPECT_TRUE(ok.success());
    EXPECT_FALSE(ok.trace().has_value()) << "no trace must be absent, not empty";

    auto okTraced = makeSuccess<int>(2, "did it");
    EXPECT_TRUE(okTraced);
    ASSERT_TRUE(okTraced.trace().has_value());
    EXPECT_EQ(*okTraced.trace(), "did it");

    auto bad = makeFailure<std::string>("payload", "");
    EXPECT_TRUE(bad.failure());
    // An empty string passed as the trace still counts as one. The ASSERT stops the test before
    // the next line dereferences an unset optional.
    ASSERT_TRUE(bad.trace().has_value());
    EXPECT_EQ(*bad.trace(), "");
    EXPECT_EQ(bad.payload(), "payload");

    EXPECT_FALSE(makeFailure<int>(3).trace().has_value());
}

TEST(ResultTest, PayloadIsMovedNotCopied)
{
    auto ptr = std::make_shared<int>(7);
    auto res = makeSuccess(std::move(ptr));
    // A count of 1 shows the pointer was moved all the way in; a copy left alive on the path would
    // make it 2.
    EXPECT_EQ(res.payload().use_count(), 1);
    auto taken = res.popPayload();
    EXPECT_EQ(*taken, 7);
}
