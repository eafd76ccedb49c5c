// OwnerIdentity: the owner text, a process's start time from /proc and the stale-claim rule.
#include <job_registry/ownerIdentity.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace job_registry::execution
{
namespace
{
// Writes a claim's owner as text, reads it back and decides whether the claim may be taken away.
// An owner is a pid, that process's start time and a worker number; the start time tells a process
// from a later one that was given the same pid. isReclaimable has classifyOwner parse the text and
// compare it with the caller's identity and with /proc, and it weighs the running task and the
// claim's age only for owners in the caller's own process.
constexpr int START_TIME_TOKEN = 20; // field 22; the first token after ")" is field 3

// stoull and stoi throw on text without leading digits and on values out of range; catching that
// here lets parseOwner treat a bad number like any other malformed part.
template<typename Number>
std::optional<Number> number(const std::string& text)
{
    try
    {
        if constexpr (std::is_same_v<Number, std::uint64_t>)
        {
            return static_cast<std::uint64_t>(std::stoull(text));
        }
        else
        {
            return std::stoi(text);
        }
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// Signal 0 delivers nothing and only tests the pid. A failure such as EPERM still proves that the
// process exists, so ESRCH alone counts as gone.
bool processExists(std::int32_t pid)
{
    // 0 and negative values would address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}
} // namespace

std::string OwnerIdentity::toString() const
{
    return std::to_string(pid) + ":" + std::to_string(startTime) + ":w" + std::to_string(worker);
}

// In "412:98765:w3" the colons sit at 3 and 9, which gives pid 412, start time 98765 and worker 3.
// The text must stay in step with toString.
std::optional<OwnerIdentity> parseOwner(std::string_view text)
{
    const auto first = text.find(':');
    if (first == std::string_view::npos || first + 1 >= text.size())
    {
        return std::nullopt;
    }
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos)
    {
        return std::nullopt;
    }
    const auto rest = text.substr(second + 1);
    if (rest.size() < 2 || rest.front() != 'w')
    {
        return std::nullopt;
    }
    const auto pid = number<int>(std::string(text.substr(0, first)));
    const auto startTime = number<std::uint64_t>(std::string(text.substr(first + 1, second - first - 1)));
    const auto worker = number<int>(std::string(rest.substr(1)));
    if (!pid || !startTime || !worker)
    {
        return std::nullopt;
    }
    return OwnerIdentity {*pid, *startTime, *worker};
}

std::uint64_t processStartTime(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line))
    {
        return 0;
    }
    // The command name in parentheses may itself hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
    {
        return 0;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string token;
    for (int index = 0; index < START_TIME_TOKEN; ++index)
    {
        if (!(fields >> token))
        {
            return 0;
        }
    }
    return number<std::uint64_t>(token).value_or(0);
}

OwnerIdentity selfIdentity(int worker)
{
    const auto pid = static_cast<std::int32_t>(::getpid());
    return OwnerIdentity {pid, processStartTime(pid), worker};
}

OwnerClass classifyOwner(std::string_view owner, const OwnerIdentity& self)
{
    const auto parsed = parseOwner(owner);
    if (!parsed)
    {
        return OwnerClass::Malformed;
    }
    if (parsed->pid == self.pid && parsed->startTime == self.startTime)
    {
        return OwnerClass::Self;
    }
    // Start time 0 means the writer could not read it: the pid alone is all there is to go by.
    if (parsed->startTime == 0)
    {
        return processExists(parsed->pid) ? OwnerClass::Alive : OwnerClass::Dead;
    }
    // A process that is gone reads as 0 and a reused pid shows another start time. Neither equals
    // the nonzero recorded value, so both come out Dead.
    return processStartTime(parsed->pid) == parsed->startTime ? OwnerClass::Alive : OwnerClass::Dead;
}

bool isReclaimable(const ReclaimQuery& query, const OwnerIdentity& self)
{
    switch (classifyOwner(query.owner, self))
    {
        case OwnerClass::Dead:
        case OwnerClass::Malformed: return true;
        case OwnerClass::Alive: return false;
        case OwnerClass::Self: break;
    }
    if (!query.runningTaskId.empty() && query.runningTaskId == query.taskId)
    {
        return false;
    }
    // Reached for this process's own workers when the row is not the task being run. With a claim
    // at 100 and a grace of 60, the row is kept at 160 and reclaimable from 161.
    return query.now - query.claimTime > query.grace;
}

} // namespace job_registry::execution
