/*
 * Turns the body of a pending-tasks answer into a task list; a body that does not parse, is no
 * object or has no "tasks" array gives no tasks, and an "error" key sets the error flag whatever
 * its value.
 */
#include "pendingTasksAnswer.hpp"

namespace portald::control
{

PendingTasksAnswer readPendingTasks(const std::string& body)
{
    PendingTasksAnswer answer;
    // With exceptions off, malformed JSON comes back as a discarded value, which the object check
    // turns away.
    const auto document = nlohmann::json::parse(body, nullptr, true, false);
    if (!document.is_object())
    {
        return answer;
    }
    if (document.contains("error"))
    {
        answer.error = true;
        return answer;
    }
    const auto tasks = document.find("tasks");
    if (tasks == document.end() || !tasks->is_array())
    {
        return answer;
    }
    for (const auto& element : *tasks)
    {
        Task task;
        task.taskId = element.value("task_id", std::string());
        task.taskType = element.value("task_type", std::string());
        task.payload = element.contains("payload") ? element["payload"] : nlohmann::json();
        answer.tasks.push_back(std::move(task));
    }
    return answer;
}

} // namespace portald::control
