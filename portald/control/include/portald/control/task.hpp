// Task, one pending task of an agent as the job registry lists it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace portald::control
{

/// One pending task of an agent, as the job registry lists it.
struct Task
{
    std::string taskId;
    std::string taskType;
    nlohmann::json payload;
};

} // namespace portald::control
