// Tests that each sample configuration converts to its JSON and effective documents.
#include <gtest/gtest.h>

#include "conversion.hpp"

using namespace manager_config;
using manager_config::test::compact;
using manager_config::test::convertXml;
using manager_config::test::readData;

// Each sample configuration converts to its JSON form and, with defaults
// filled, to its effective document.
class SampleFile : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SampleFile, ConvertsToTheExpectedDocuments)
{
    const auto text = readData(GetParam() + ".conf");

    auto converted = convertXml(text);
    ASSERT_FALSE(converted.fatal) << converted.fatal->message;
    EXPECT_TRUE(converted.problems.empty());
    EXPECT_EQ(converted.json, compact(readData(GetParam() + ".json")));

    EXPECT_EQ(convertXml(text, true).json, compact(readData(GetParam() + ".effective.json")));
}

INSTANTIATE_TEST_SUITE_P(Configurations, SampleFile, ::testing::Values("master", "worker"));
