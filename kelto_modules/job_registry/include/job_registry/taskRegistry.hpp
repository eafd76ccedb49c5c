// TaskRegistry, the manager task types with their handlers, groups and retry policies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <job_registry/iHandler.hpp>
#include <job_registry/taskModel.hpp>

namespace job_registry::registry
{

struct RetryPolicy
{
    // Failed attempts after which a retried task goes to dead letter; 0 = unlimited.
    std::int32_t maxAttempts {0};
    // Deferrals after which a deferred task goes to dead letter; 0 = unlimited.
    std::int32_t maxDefer {0};
    std::int64_t backoffBase {0};
    // Ceiling of every retry and deferral delay.
    std::int64_t backoffCap {0};
    std::int64_t deferBase {0};
};

struct TaskTypeDescriptor
{
    std::string name;
    // Empty: the type's own name.
    std::string group;
    std::int32_t concurrency {1};
    // -1 takes the policy's; 0 is unlimited.
    std::int32_t maxAttempts {-1};
    std::int32_t maxDefer {-1};
    bool terminalIsFinal {true};
    bool coalescePerAgent {false};
    // Most pending tasks of the type; 0 = no cap.
    std::int32_t maxPending {0};
    // Seconds one run may take before the watchdog reports it.
    std::int64_t watchdogBudget {0};
    std::shared_ptr<IHandler> handler;
};

// The fixed catalogue of manager task types, validated once and read without locks.
class TaskRegistry
{
public:
    // Throws std::invalid_argument on the first descriptor that cannot be run.
    TaskRegistry(RetryPolicy policy, std::vector<TaskTypeDescriptor> descriptors);

    const TaskTypeDescriptor* find(std::string_view name) const;
    std::vector<std::string> typeNames() const;

    const RetryPolicy& policy() const { return m_policy; }
    const std::vector<TaskTypeDescriptor>& descriptors() const { return m_descriptors; }
    const std::map<std::string, std::int32_t, std::less<>>& groupCaps() const { return m_groupCaps; }

private:
    RetryPolicy m_policy;
    std::vector<TaskTypeDescriptor> m_descriptors;
    std::map<std::string, std::int32_t, std::less<>> m_groupCaps;
};

struct RetryDecision
{
    TaskStatus status {TaskStatus::Pending};
    // Write the final result (true) or return the task to pending.
    bool isFinal {false};
    std::int32_t attempts {0};
    std::int32_t deferCount {0};
    std::int64_t nextAttemptAt {0};
};

// One HTTP call: status 0 for a 2xx answer, the HTTP status otherwise, or the negated transfer code.
// Status -1 with both codes 0 marks a call that was never dispatched.
struct TransportResult
{
    std::int32_t status {-1};
    std::int32_t transportCode {0};
    std::int32_t httpStatus {0};
    std::string body;
};

// min(base * 2^steps, cap), without overflow; cap (or 0 for a negative cap) when base is not positive.
std::int64_t ladder(int steps, std::int64_t base, std::int64_t cap);
std::int64_t backoffFor(int attempt, const RetryPolicy& policy);
std::int64_t deferDelayFor(int deferCount, const RetryPolicy& policy);
int effectiveMaxAttempts(const TaskTypeDescriptor& descriptor, const RetryPolicy& policy);
int effectiveMaxDefer(const TaskTypeDescriptor& descriptor, const RetryPolicy& policy);

// The task's next state after one run; attempts and deferCount are the counters stored before it.
RetryDecision applyResult(const TaskTypeDescriptor& descriptor,
                          const RetryPolicy& policy,
                          Outcome outcome,
                          int attempts,
                          int deferCount,
                          std::int64_t now);

HandlerResult classifyTransportResult(const TransportResult& result, bool clientErrorsTerminal);

// The period of a sweep over a window, in seconds.
std::int64_t sweepPeriod(std::int64_t window, std::int64_t ceiling);

} // namespace job_registry::registry
