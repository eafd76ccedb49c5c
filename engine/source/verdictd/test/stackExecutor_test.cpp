// Tests of the shutdown stack: newest first, each once, and failing handlers logged.
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <verdictd/stackExecutor.hpp>

#include "logCapture.hpp"

namespace
{
using ::testing::HasSubstr;
using StackExecutorTest = verdictd::test::LogCaptureTest;

// Fills one stack with good, throwing and empty handlers, runs it twice and compares the order of
// the calls and the log. The throwing handler sits between two good ones, so "oldest" shows that
// the run goes on after a failure.
TEST_F(StackExecutorTest, RunsNewestFirstOnceAndSurvivesFailingHandlers)
{
    std::vector<std::string> ran;
    verdictd::StackExecutor stack;
    stack.add([&] { ran.push_back("oldest"); });
    stack.add([&] {
        ran.push_back("throws");
        throw std::runtime_error("broken");
    });
    // Calling an empty function throws std::bad_function_call, which gives the second message
    // expected below.
    stack.add(verdictd::StackExecutor::Handler {});
    stack.add([&] { ran.push_back("newest"); });

    stack.execute();
    // Must run nothing: a repeated handler would lengthen the list compared next.
    stack.execute();

    EXPECT_EQ(ran, (std::vector<std::string> {"newest", "throws", "oldest"}));
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("Engine stack executor: An error occurred while trying to execute a command: broken."));
    EXPECT_THAT(log, HasSubstr("Engine stack executor: An error occurred while trying to execute a command: "
                               "bad_function_call."));
}
} // namespace
