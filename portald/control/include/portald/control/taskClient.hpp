// TaskClient of taskClient.cpp, used by the control handler to fetch pending tasks.
#pragma once
// The control handler's client of the job registry for agents' pending tasks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <portald/control/controlMetrics.hpp>
#include <portald/control/socketError.hpp>
#include <portald/control/task.hpp>

namespace portald::downstream
{
class IDownstreamClient;
struct DownstreamConfig;
} // namespace portald::downstream

namespace portald::control
{

/// What tests replace in the task client: the HTTP client, its connect timeout and how long a read of the job
/// registry's ticket stands.
struct TaskClientSeams
{
    /// Makes a worker's started HTTP client (releasing it stops it); empty: the Unix-socket client.
    std::function<std::unique_ptr<downstream::IDownstreamClient>(const downstream::DownstreamConfig&)> clientFactory;
    unsigned connectTimeoutMs {2000};
    unsigned ticketMaxAgeMs {1000};
};

/// Asks the job registry for an agent's pending tasks from a small pool of workers, each with its
/// own Unix-socket HTTP client; every request is answered exactly once. An agent whose last answer had
/// no task gets none without a fetch while the registry's ticket, read at most once a second, has not
/// moved since: a new task reaches its agent within a second and one keep-alive.
class TaskClient
{
public:
    using Callback = std::function<void(SocketError, std::vector<Task>)>;
    using Seams = TaskClientSeams;

    TaskClient(const std::string& socketPath,
               unsigned concurrency,
               unsigned deadlineMs,
               unsigned maxQueueSize,
               ControlMetrics& metrics,
               Seams seams = {});
    ~TaskClient();
    TaskClient(const TaskClient&) = delete;
    TaskClient& operator=(const TaskClient&) = delete;

    /// Ends the workers and answers every queued request `Stopped`, as do later calls. Joins
    /// threads: not to be called from one of this client's callbacks.
    void stop();

    void getPendingTasks(unsigned agentId, Callback callback);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace portald::control
