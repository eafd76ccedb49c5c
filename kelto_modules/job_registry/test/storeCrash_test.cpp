// Test of the tasks store against a writer killed mid-run: no reported write is lost.
#include <csignal>
#include <cstdio>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storeFixture.hpp"

using namespace job_registry;
using namespace job_registry::test;

namespace
{
// Creates, polls, claims and finishes tasks for ever, writing one line per write that is durable by the store's
// contract: an immediate write once its call returned, a windowed one once the following flushWrites returned.
[[noreturn]] void runWorkload(const std::string& path, int reportFd)
{
    try
    {
        // Only the path is set, so the store runs on its default clocks and commit window.
        storage::SqliteTaskStore::Options options;
        options.path = path;
        storage::SqliteTaskStore store(options);
        std::vector<std::string> unflushed;
        const auto report = [&](const std::string& line)
        {
            const auto text = line + "\n";
            // A direct write leaves no line in a process buffer that SIGKILL would destroy; what
            // has reached the pipe stays readable after the writer dies. Lines this short are also
            // written whole, never in part.
            if (::write(reportFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            {
                std::_Exit(3);
            }
        };
        for (int index = 0;; ++index)
        {
            const auto agent = "agent" + std::to_string(index % 5);
            const auto agentTask = "a" + std::to_string(index);
            store.createAgentTask(AgentTask {agentTask, agent, "upgrade", R"({"n":1})", index});
            report("A " + agentTask);

            storage::CreateManagerTaskRequest request;
            request.taskId = "m" + std::to_string(index);
            request.taskType = "work";
            request.payload = "{}";
            request.createTime = index;
            store.createManagerTask(request);
            report("M " + request.taskId);

            for (const auto& delivered : store.takePendingAgentTasks(agent, 3))
            {
                // Deliveries and results are windowed, so their lines wait here. Reporting them
                // now would promise a write that a kill may still undo.
                unflushed.push_back("D " + delivered.taskId);
            }
            if (const auto claimed = store.claim("work", "1:1:w0", index))
            {
                // Reported before the result is set, so by the time of the check this row may be
                // either claimed or completed.
                report("C " + claimed->taskId);
                if (store.setResult(claimed->taskId, "1:1:w0", TaskStatus::Completed, 1, 0, std::nullopt, index))
                {
                    unflushed.push_back("R " + claimed->taskId);
                }
            }
            // Flushes after indexes 2, 5, 8 and so on. The first three passes report A, M and C
            // each, 9 lines, and the flush then releases three D and three R lines, 15 in all.
            if (index % 3 == 2)
            {
                store.flushWrites();
                for (const auto& line : unflushed)
                {
                    report(line);
                }
                unflushed.clear();
            }
        }
    }
    catch (...)
    {
        std::_Exit(2);
    }
}

// Returns up to atMost lines without their newline, blocking until enough have come or the pipe
// ends. getline reuses and grows one buffer, so it is freed once, after the loop.
std::vector<std::string> readReports(FILE* reports, std::size_t atMost)
{
    std::vector<std::string> lines;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (lines.size() < atMost)
    {
        const auto length = ::getline(&line, &capacity, reports);
        if (length <= 0)
        {
            break;
        }
        lines.emplace_back(line, static_cast<std::size_t>(length - 1));
    }
    std::free(line);
    return lines;
}
} // namespace

TEST(StoreCrash, KilledWriterLosesNoReportedWrite)
{
    // Each round kills the writer at another point, after 15 lines and no pause up to 694 lines
    // and 4.9 ms.
    for (int round = 0; round < 8; ++round)
    {
        TempDir dir;
        const auto path = (dir.path() / "tasks.db").string();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(fds[0]);
            runWorkload(path, fds[1]);
        }
        ::close(fds[1]);
        FILE* reports = ::fdopen(fds[0], "r");
        ASSERT_NE(reports, nullptr);

        // Even round 0 waits for 15 lines, enough to include the first flushed ones, which the
        // windowed check below relies on.
        auto lines = readReports(reports, 15 + round * 97);
        ::usleep(static_cast<useconds_t>(round * 700));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit code instead of a signal means the workload stopped early: 2 for an exception, 3
        // for a failed report.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the workload ended by itself: " << WEXITSTATUS(status);
        // Lines sent just before the kill count as promises too. They must be read through the
        // same stream, which may already have buffered some of them.
        const auto rest = readReports(reports, SIZE_MAX);
        lines.insert(lines.end(), rest.begin(), rest.end());
        std::fclose(reports);

        Peer peer(dir.path() / "tasks.db");
        EXPECT_EQ(peer.scalar("PRAGMA integrity_check;"), "ok") << "round " << round;
        // The % is a placeholder for the task id, not a LIKE pattern. A accepts any status, since
        // the task may have been delivered since; C accepts completed for the same reason.
        const std::map<char, std::string> checks {
            {'A', "SELECT COUNT(*) FROM TASKS WHERE TASK_ID = '%'"},
            {'D', "SELECT COUNT(*) FROM TASKS WHERE TASK_ID = '%' AND STATUS = 'delivered'"},
            {'M', "SELECT COUNT(*) FROM MANAGER_TASKS WHERE TASK_ID = '%'"},
            {'C', "SELECT COUNT(*) FROM MANAGER_TASKS WHERE TASK_ID = '%' AND STATUS IN ('claimed', 'completed')"},
            {'R', "SELECT COUNT(*) FROM MANAGER_TASKS WHERE TASK_ID = '%' AND STATUS = 'completed'"}};
        std::size_t windowed = 0;
        for (const auto& line : lines)
        {
            auto sql = checks.at(line.at(0));
            // Skips the letter and the space: "D a7" is looked up as a7.
            sql.replace(sql.find('%'), 1, line.substr(2));
            ASSERT_EQ(peer.scalar(sql), "1") << "round " << round << ": lost " << line;
            windowed += line[0] == 'D' || line[0] == 'R';
        }
        // Without this a round could pass having checked immediate writes alone.
        EXPECT_GT(windowed, 0U) << "round " << round;

        // The store opens the recovered file again.
        storage::SqliteTaskStore::Options options;
        options.path = path;
        EXPECT_NO_THROW(storage::SqliteTaskStore reopened(options));
    }
}
