// Parses the job registry's answers for the task client.
#include "pendingTasksAnswer.hpp"

namespace portald::control
{
namespace
{
// Looks the member up with find and checks its type before get, so a missing or non-text ticket
// gives an empty string and no exception: {"ticket": 7} reads as no ticket.
std::string ticketOf(const nlohmann::json& document)
{
    const auto ticket = document.find("ticket");
    return ticket != document.end() && ticket->is_string() ? ticket->get<std::string>() : std::string();
}
} // namespace

PendingTasksAnswer readPendingTasks(const std::string& body)
{
    PendingTasksAnswer answer;
    // Exceptions are on here, so a malformed body throws and is not mistaken for an answer without
    // tasks.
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
    answer.ticket = ticketOf(document);
    for (const auto& element : *tasks)
    {
        Task task;
        // A missing member becomes an empty string, while one of another type throws and discards
        // the tasks already read.
        task.taskId = element.value("task_id", std::string());
        task.taskType = element.value("task_type", std::string());
        task.payload = element.contains("payload") ? element["payload"] : nlohmann::json();
        answer.tasks.push_back(std::move(task));
    }
    return answer;
}

std::string readPendingTicket(const std::string& body)
{
    // With exceptions off a malformed body parses to a discarded value, which is not an object and
    // so ends as an empty ticket.
    const auto document = nlohmann::json::parse(body, nullptr, false, false);
    return document.is_object() ? ticketOf(document) : std::string();
}

} // namespace portald::control
