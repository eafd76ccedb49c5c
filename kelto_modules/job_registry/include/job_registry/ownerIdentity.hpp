// OwnerIdentity, the claim owner a worker writes into a row, and whether its process lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace job_registry::execution
{

// One worker of one process incarnation, written into the rows it claims as "<pid>:<start time>:w<worker>".
struct OwnerIdentity
{
    std::int32_t pid {0};
    // Clock ticks after boot (field 22 of /proc/<pid>/stat); 0 when it could not be read.
    std::uint64_t startTime {0};
    std::int32_t worker {0};

    std::string toString() const;
};

enum class OwnerClass : std::int32_t
{
    Dead = 0,
    Self = 1,
    Alive = 2,
    Malformed = 3
};

// The views refer to strings the caller keeps alive.
struct ReclaimQuery
{
    std::string_view owner;
    std::string_view taskId;
    // What the worker named by owner runs now in this process; empty when idle or not ours.
    std::string_view runningTaskId;
    std::int64_t claimTime {0};
    std::int64_t now {0};
    std::int64_t grace {0};
};

std::optional<OwnerIdentity> parseOwner(std::string_view text);

// 0 on any failure.
std::uint64_t processStartTime(int pid);

OwnerIdentity selfIdentity(int worker);

OwnerClass classifyOwner(std::string_view owner, const OwnerIdentity& self);

// Dead and malformed owners lose their claims at once, other live processes never, this process's after the
// grace unless the worker is running that very task.
bool isReclaimable(const ReclaimQuery& query, const OwnerIdentity& self);

} // namespace job_registry::execution
