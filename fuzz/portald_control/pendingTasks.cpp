// The job registry's answer to a pending-task request.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "pendingTasksAnswer.hpp"

// Reads each input as a task answer and traps when an error comes together with tasks; JSON
// exceptions are accepted refusals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        const auto answer = portald::control::readPendingTasks(std::string(reinterpret_cast<const char*>(data), size));
        if (answer.error && !answer.tasks.empty())
        {
            __builtin_trap();
        }
        // The replace handler substitutes invalid UTF-8 instead of throwing, so one bad payload
        // does not cut the loop short.
        for (const auto& task : answer.tasks)
        {
            (void)task.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    catch (const nlohmann::json::exception&)
    {
    }
    return 0;
}
