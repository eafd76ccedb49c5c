// Tests of the "binary" parser on Base64 texts, an empty target and refused options.
#include <gtest/gtest.h>

#include <hlp/parsers/binary.hpp>

#include "parserCase.hpp"

namespace
{
using namespace hlptest;
using hlp::parsers::getBinaryParser;

class BinaryParse : public ::testing::TestWithParam<ParserCase>
{
};

TEST_P(BinaryParse, Table)
{
    // Only the input and the expected result are taken from the row. The parser is built without
    // options for each one, which is why the rows leave their first member empty.
    const auto& c = GetParam();
    EXPECT_EQ(run(getBinaryParser(params()), c.input), c.expected);
}

// Text is taken in groups of four characters, and padding ends it: "QUJDRA==QUJD" yields the first
// eight and leaves "QUJD". An incomplete group ("QUJDRA") or misplaced padding ("QUJD=") fails the
// whole input instead of matching the valid groups before it, while characters outside the
// alphabet, as in "QUJD-_", simply end the match.
INSTANTIATE_TEST_SUITE_P(Base64,
                         BinaryParse,
                         ::testing::Values(ParserCase {{}, "QUJD", matched("", R"({"f":"QUJD"})")},
                                           ParserCase {{}, "QUI=", matched("", R"({"f":"QUI="})")},
                                           ParserCase {{}, "QQ==", matched("", R"({"f":"QQ=="})")},
                                           ParserCase {{}, "a+/9", matched("", R"({"f":"a+/9"})")},
                                           ParserCase {{}, "QUJD rest", matched(" rest", R"({"f":"QUJD"})")},
                                           ParserCase {{}, "QUJDRA==QUJD", matched("QUJD", R"({"f":"QUJDRA=="})")},
                                           ParserCase {{}, "QUJD-_", matched("-_", R"({"f":"QUJD"})")},
                                           ParserCase {{}, "QUJDRA", failed("QUJDRA")},
                                           ParserCase {{}, "QUJD=", failed("QUJD=")},
                                           ParserCase {{}, "QUJD==", failed("QUJD==")},
                                           ParserCase {{}, "Q===", failed("Q===")},
                                           ParserCase {{}, "=QUJ", failed("=QUJ")},
                                           ParserCase {{}, "", failed("")}));

TEST(BinaryParser, EmptyTargetMatchesAndWritesNothing)
{
    // The text is still checked and consumed, so the remainder is empty; only the write is left
    // out.
    EXPECT_EQ(run(getBinaryParser(params({}, {}, "")), "QUJD"), matched("", "null"));
}

TEST(BinaryParser, RefusesOptions)
{
    expectRefused([] { getBinaryParser(params({"x"})); }, "binary parser doesn't accept parameters");
}
} // namespace
