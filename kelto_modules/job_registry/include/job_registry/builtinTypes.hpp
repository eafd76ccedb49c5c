// The job registry's built-in manager task types and schedules, made from the host's record.
#pragma once

#include <memory>
#include <vector>

#include <job_registry/executor.hpp>
#include <job_registry/hostOps.hpp>
#include <job_registry/jobRegistry.h>
#include <job_registry/localHandlers.hpp>
#include <job_registry/schedule.hpp>
#include <job_registry/taskRegistry.hpp>

namespace job_registry::registry
{

// The five manager task types of this build. Throws std::invalid_argument when the deletion deadline does not
// exceed the scan deadline.
TaskRegistry buildBuiltinRegistry(const job_registry_config_t& config,
                                  host::IHostOps& ops,
                                  const handlers::LocalConfig& local);

// Whether the size-rotation action exists: log rotation on and a size limit not negative.
bool sizeRotationEnabled(const job_registry_config_t& config);

// "log_rotate_size" in the group "rotation", so it never overlaps a daily rotation.
std::shared_ptr<execution::Executor::PeriodicAction> makeSizeRotationAction(host::IHostOps& ops,
                                                                             const handlers::LocalConfig& local);

std::vector<schedule::Schedule> buildBuiltinSchedules(const job_registry_config_t& config);

} // namespace job_registry::registry
