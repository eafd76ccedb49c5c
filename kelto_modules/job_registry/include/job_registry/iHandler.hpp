// IHandler, the run of one claimed manager task, which each task type provides.
#pragma once

#include <job_registry/taskModel.hpp>

namespace job_registry
{

// Runs one claimed manager task; work that sees the token set ends early.
class IHandler
{
public:
    virtual ~IHandler() = default;
    virtual HandlerResult run(const ClaimedTask& task, const StopToken& stop) = 0;
};

} // namespace job_registry
