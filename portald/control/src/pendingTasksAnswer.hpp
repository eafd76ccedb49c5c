// The job registry's answer readers of pendingTasksAnswer.cpp, private to taskClient.cpp.
#pragma once
// Reads the job registry's pending-task and ticket answers for the task client.

#include <string>
#include <vector>

#include <portald/control/task.hpp>

namespace portald::control
{

/// A 2xx body of the job registry: an "error" member (whatever its value) or the "tasks" array, and the
/// registry's ticket taken before its read (empty when it sends none).
struct PendingTasksAnswer
{
    bool error {false};
    std::vector<Task> tasks;
    std::string ticket;
};

/// Throws the JSON library's exception for a body that is not JSON or a task that cannot be read
/// (not an object, a "task_id" or "task_type" that is not a text).
PendingTasksAnswer readPendingTasks(const std::string& body);

/// The "ticket" text of an answer of the ticket request; empty for anything else.
std::string readPendingTicket(const std::string& body);

} // namespace portald::control
