// Test of the job registry's default worker count against the host's hardware threads.
#include <gtest/gtest.h>

#include "taskManagerFacade/taskManagerFacade.hpp"

namespace job_registry
{
namespace
{
TEST(FacadeDefaults, ExecutorWorkersFollowTheHardware)
{
    struct Case
    {
        std::int32_t configured;
        unsigned hardware;
        std::int32_t expected;
    };
    const Case cases[] {{0, 1, 2}, {0, 4, 4}, {0, 16, 8}, {0, 0, 4}, {-1, 16, 8}, {3, 16, 3}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(TaskManagerFacade::executorWorkers(c.configured, c.hardware), c.expected)
            << c.configured << " on " << c.hardware;
    }
}
} // namespace
} // namespace job_registry
