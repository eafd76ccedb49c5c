// The retry policy: backoff and deferral ladders, attempt limits and the next status.
#include <algorithm>

#include <job_registry/taskRegistry.hpp>

namespace job_registry::registry
{

// Doubles base once per step up to cap: base 30 and cap 900 give 30, 60, 120, 240, 480 and then
// 900. Without a positive base there is nothing to double, and the cap itself is the delay.
std::int64_t ladder(int steps, std::int64_t base, std::int64_t cap)
{
    if (base <= 0)
    {
        return cap < 0 ? 0 : cap;
    }
    auto value = base;
    // Stops at the cap, so no step count can overflow.
    for (int step = 0; step < steps && value < cap; ++step)
    {
        value *= 2;
    }
    return std::min(value, cap);
}

// The first attempt is step 0 and waits the plain base. Counts below 1 are treated as 1.
std::int64_t backoffFor(int attempt, const RetryPolicy& policy)
{
    return ladder(std::max(attempt, 1) - 1, policy.backoffBase, policy.backoffCap);
}

std::int64_t deferDelayFor(int deferCount, const RetryPolicy& policy)
{
    return ladder(std::max(deferCount, 1) - 1, policy.deferBase, policy.backoffCap);
}

// Only -1 means "use the policy". A 0 is passed on and means unlimited to applyResult.
int effectiveMaxAttempts(const TaskTypeDescriptor& descriptor, const RetryPolicy& policy)
{
    return descriptor.maxAttempts == -1 ? policy.maxAttempts : descriptor.maxAttempts;
}

int effectiveMaxDefer(const TaskTypeDescriptor& descriptor, const RetryPolicy& policy)
{
    return descriptor.maxDefer == -1 ? policy.maxDefer : descriptor.maxDefer;
}

// Computes the task's next state from its counters and the outcome, without storing anything. The
// caller must carry the returned counters into the next call, or the limits and delays would start
// over.
RetryDecision applyResult(const TaskTypeDescriptor& descriptor,
                          const RetryPolicy& policy,
                          Outcome outcome,
                          int attempts,
                          int deferCount,
                          std::int64_t now)
{
    RetryDecision decision {TaskStatus::Pending, false, attempts, deferCount, now};
    const auto final = [&](TaskStatus status)
    {
        decision.status = status;
        decision.isFinal = true;
    };
    const bool retried = outcome == Outcome::Retryable || outcome == Outcome::Timeout
                         || (outcome == Outcome::Terminal && !descriptor.terminalIsFinal);
    if (outcome == Outcome::Ok)
    {
        final(TaskStatus::Completed);
    }
    else if (outcome == Outcome::Terminal && descriptor.terminalIsFinal)
    {
        final(TaskStatus::Failed);
    }
    else if (retried)
    {
        // A real attempt clears the deferrals.
        decision.deferCount = 0;
        decision.attempts = attempts + 1;
        const auto limit = effectiveMaxAttempts(descriptor, policy);
        // Compared after counting the current run, so with a limit of 8 the eighth failure becomes
        // a dead letter and the seventh still gets a delay.
        if (limit != 0 && decision.attempts >= limit)
        {
            final(TaskStatus::DeadLetter);
        }
        else
        {
            decision.nextAttemptAt = now + backoffFor(decision.attempts, policy);
        }
    }
    else if (outcome == Outcome::NotReady || outcome == Outcome::Busy)
    {
        // A deferral leaves attempts untouched, so a consumer that is down or busy does not use up
        // the task's retries.
        decision.deferCount = deferCount + 1;
        const auto limit = effectiveMaxDefer(descriptor, policy);
        if (limit != 0 && decision.deferCount >= limit)
        {
            final(TaskStatus::DeadLetter);
        }
        else
        {
            decision.nextAttemptAt = now + deferDelayFor(decision.deferCount, policy);
        }
    }
    else if (outcome == Outcome::Incomplete)
    {
        // Keeps the initial decision otherwise: still pending, due at once, and no attempt
        // counted.
        decision.deferCount = 0;
    }
    return decision;
}

std::int64_t sweepPeriod(std::int64_t window, std::int64_t ceiling)
{
    if (window <= 0)
    {
        return 0;
    }
    const std::int64_t quarter = window < 240 ? 60 : window / 4;
    // The window itself is a bound too, so a window of 30 gives 30 and not the 60-second floor. A
    // window of 100 gives 60, and 900 under a ceiling of 300 gives 225.
    return std::min({quarter, ceiling, window});
}

} // namespace job_registry::registry
