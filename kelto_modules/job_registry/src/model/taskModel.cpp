// The fixed texts of task statuses, outcomes and creation results, and their parsing.
#include <job_registry/taskModel.hpp>

#include <array>

namespace job_registry
{
namespace
{
// The position of each text is the integer value of its enum constant, in this table and the two
// below. taskStatusFromString relies on it in the other direction, so a reordering must be made in
// the enum too.
constexpr std::array<std::string_view, 6> STATUS_TEXTS {
    "pending", "claimed", "completed", "failed", "dead_letter", "superseded"};
constexpr std::array<std::string_view, 7> OUTCOME_TEXTS {
    "ok", "retryable", "timeout", "terminal", "not_ready", "busy", "incomplete"};
constexpr std::array<std::string_view, 4> CREATE_RESULT_TEXTS {"created", "coalesced", "collided", "queue_full"};

// The cast to a signed int lets a negative value be caught by the range check. A value outside the
// table gives the fallback: outcome 7 reads as "retryable".
template<typename Enum, std::size_t N>
std::string_view textOf(const std::array<std::string_view, N>& texts, Enum value, std::string_view fallback)
{
    const auto index = static_cast<int>(value);
    return index >= 0 && static_cast<std::size_t>(index) < N ? texts[index] : fallback;
}
} // namespace

std::string_view toString(TaskStatus status)
{
    return textOf(STATUS_TEXTS, status, "pending");
}

std::string_view toString(Outcome outcome)
{
    return textOf(OUTCOME_TEXTS, outcome, "retryable");
}

std::string_view toString(CreateResult result)
{
    return textOf(CREATE_RESULT_TEXTS, result, "created");
}

// Matches exactly, case included. Unknown text gives nullopt instead of a default status, unlike
// toString.
std::optional<TaskStatus> taskStatusFromString(std::string_view text)
{
    for (std::size_t index = 0; index < STATUS_TEXTS.size(); ++index)
    {
        if (STATUS_TEXTS[index] == text)
        {
            return static_cast<TaskStatus>(index);
        }
    }
    return std::nullopt;
}

} // namespace job_registry
