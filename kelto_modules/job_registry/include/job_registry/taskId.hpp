// The task ids derived from a task's content, so a repeated request names the same task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Identifiers derived from a task's content, so a repeated request names the same task.
// Each throws std::runtime_error when the digest cannot be computed.
namespace job_registry::taskId
{

// The first 16 digest bytes of "[source:]agent:type:time", shaped 8-4-4-4-12; fields are joined unescaped.
std::string forAgentTask(std::string_view sourceId,
                         std::string_view agentId,
                         std::string_view taskType,
                         std::int64_t createTime);

// The same over "[source:]agent:type:time:payload": the id of a task whose first id holds another task,
// sent in the same second for the same agent and type.
std::string forAgentTaskPayload(std::string_view sourceId,
                                std::string_view agentId,
                                std::string_view taskType,
                                std::int64_t createTime,
                                std::string_view payload);

// The full digest of "mt:sched:<schedule>:<slot>".
std::string forScheduledRun(std::string_view scheduleId, std::int64_t slot);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

} // namespace job_registry::taskId
