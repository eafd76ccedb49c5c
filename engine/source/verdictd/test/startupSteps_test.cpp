// Tests of start-up helpers: nested error texts and the log level of the debug option.
#include <stdexcept>

#include <gtest/gtest.h>

#include "errorText.hpp"
#include "logLevel.hpp"

namespace
{
// Checks two pure mappings without starting an engine: an exception chain to one line of text, and
// a debug number to a log level.
TEST(StartupPiecesTest, NestedErrorsAreIndentedByDepth)
{
    try
    {
        try
        {
            try
            {
                throw std::runtime_error("disk full");
            }
            catch (...)
            {
                std::throw_with_nested(std::runtime_error("store not written"));
            }
        }
        catch (...)
        {
            std::throw_with_nested(std::runtime_error("Store failed"));
        }
    }
    catch (const std::exception& e)
    {
        // The outermost text comes first, and each deeper one is preceded by as many spaces as its
        // depth: one before "store not written", two before "disk full".
        EXPECT_EQ(verdictd::nestedErrorText(e), "Store failed store not written  disk full");
    }
    EXPECT_EQ(verdictd::nestedErrorText(std::logic_error("plain")), "plain");
}

TEST(StartupPiecesTest, ManagerDebugOptionGivesTheLevel)
{
    EXPECT_EQ(verdictd::managerLevel(0), logging::Level::Info);
    EXPECT_EQ(verdictd::managerLevel(1), logging::Level::Debug);
    EXPECT_EQ(verdictd::managerLevel(2), logging::Level::Trace);
    // A negative option gives the most detailed level, as 2 does, not Info.
    EXPECT_EQ(verdictd::managerLevel(-1), logging::Level::Trace);
}
} // namespace
