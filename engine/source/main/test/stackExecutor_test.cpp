/*
 * Checks that StackExecutor runs handlers newest first, carries on past one that throws and one
 * that is empty, and runs nothing again on a second execute().
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <verdictd/stackExecutor.hpp>

namespace
{
TEST(StackExecutorTest, RunsNewestFirstOnceAndSurvivesFailingHandlers)
{
    std::vector<std::string> ran;
    verdictd::StackExecutor stack;
    stack.add([&] { ran.push_back("oldest"); });
    stack.add([&] {
        ran.push_back("throws");
        throw std::runtime_error("broken");
    });
    stack.add(verdictd::StackExecutor::Handler {});
    stack.add([&] { ran.push_back("newest"); });

    stack.execute();
    stack.execute();

    EXPECT_EQ(ran, (std::vector<std::string> {"newest", "throws", "oldest"}));
}
} // namespace
