// SqliteTaskStore, the tasks database on SQLite with its windowed write transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <job_registry/iTaskStore.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace job_registry::storage
{
// The open database and its statements, the store's own.
class StoreSession;

// The tasks database: one connection, one mutex held by every operation, and one write transaction that
// windowed writes share. Each write runs in a savepoint, so a failing call undoes only its own changes.
class SqliteTaskStore final : public ITaskStore
{
public:
    struct Options
    {
        // The one setting here without a default, so a caller has to supply it.
        std::string path;
        // Milliseconds, while the window's clock counts nanoseconds: the default of 20 equals
        // 20,000,000 on that clock. A longer window lets more writes share one commit, but a crash
        // loses whatever is not yet committed.
        std::int64_t commitWindowMs {20};
        // How long SQLite waits for a lock held by another connection before it reports busy. The
        // store's mutex is held during an operation, so such a wait also delays the other callers
        // in this process.
        int busyTimeoutMs {5000};
        // The commit window's clock.
        portald::common::SteadyClock steadyClock {portald::common::steadyNowNs};
        // Wall-clock seconds, for delivery marks.
        portald::common::SystemClock wallClock {portald::common::systemNow};
    };

    static constexpr int SCHEMA_VERSION = 1;

    explicit SqliteTaskStore(Options options);
    // Defined out of line because StoreSession is incomplete here, and std::unique_ptr needs the
    // complete type to delete it.
    ~SqliteTaskStore() override;
    // A copy would carry its own idea of the open transaction, and neither the mutex nor the
    // session can be copied.
    SqliteTaskStore(const SqliteTaskStore&) = delete;
    SqliteTaskStore& operator=(const SqliteTaskStore&) = delete;

    bool createAgentTask(const AgentTask& task) override;
    std::vector<bool> createAgentTasks(const std::vector<AgentTask>& tasks) override;
    std::vector<AgentTask> takePendingAgentTasks(const std::string& agentId, int limit) override;
    std::int64_t expireAgentTasks(std::int64_t cutoff, int batch) override;
    std::int64_t deleteOldAgentTasks(std::int64_t cutoff, int batch) override;

    CreateManagerTaskResult createManagerTask(const CreateManagerTaskRequest& request) override;
    // Executor reads an empty result as nothing to claim and drops the type's ready mark, so a
    // failure has to arrive as an exception.
    std::optional<ClaimedTask> claim(const std::string& taskType, const std::string& owner, std::int64_t now) override;
    // Executor takes a negative result as a claim lost to someone else, 1 as superseded by a newer
    // pending row, and other values as returned to pending.
    std::int32_t requeue(const RequeueRequest& request) override;
    // Executor takes false to mean that the owner no longer holds the claim, and then counts no
    // retirement.
    bool setResult(const std::string& taskId,
                   const std::string& owner,
                   TaskStatus status,
                   std::int32_t attempts,
                   std::int32_t deferCount,
                   const std::optional<std::string>& lastError,
                   std::int64_t endTime) override;

    std::optional<ManagerTask> getManagerTask(const std::string& taskId) override;
    std::optional<ManagerTask> getManagerTaskByAgent(const std::string& agentId, const std::string& taskType) override;
    std::vector<ManagerTaskSummary> listManagerTasks(const std::string& taskType,
                                                     const std::optional<TaskStatus>& status,
                                                     const std::string& afterTaskId,
                                                     std::int32_t limit) override;
    std::int64_t countManagerTasks(const std::string& taskType, TaskStatus status) override;
    // Executor::notifyFromStore compares each entry's nextAttemptAt with the current second to
    // decide which types to wake.
    std::vector<DueType> pendingTypes() override;
    std::optional<std::int64_t> minPendingNextAttemptAt() override;
    std::vector<std::string> distinctPendingTaskTypes() override;
    std::int64_t failPendingByType(const std::string& taskType,
                                   const std::string& lastError,
                                   std::int64_t endTime) override;
    std::vector<ClaimedRow> claimedRows(const std::string& owner,
                                        const std::string& afterTaskId,
                                        std::int32_t limit) override;

    RetentionCounts applyRetention(const RetentionRules& rules) override;
    std::optional<ScheduleRow> upsertSchedule(const std::string& scheduleId,
                                              std::int64_t nextRunAt,
                                              bool enabled) override;
    void setScheduleNextRun(const std::string& scheduleId, std::int64_t nextRunAt) override;
    std::vector<ScheduleRow> dueSchedules(std::int64_t now) override;
    bool scheduleHasActiveRun(const std::string& scheduleId) override;
    std::optional<std::int64_t> minScheduleNextRun() override;

    void flushWrites() override;
    bool checkpointWal() override;
    std::int64_t compactStep(int maxPages) override;
    std::optional<std::string> getMetadata(const std::string& key) override;
    void setMetadata(const std::string& key, const std::string& value) override;

private:
    class ReadScope;
    class WriteScope;
    enum class CommitRule
    {
        Immediate,
        Windowed
    };

    void applyPragmas();
    void applySchema();
    void migrate();
    // The Locked suffix means that the caller already holds m_mutex. std::mutex is not recursive,
    // so locking it again inside would be an error.
    void beginIfNeededLocked();
    void commitLocked();
    void rollbackLocked();
    // SQLite may roll the transaction back on its own; then the flag no longer matches the connection.
    bool noticeTransactionEndedLocked();
    void commitByRuleLocked(CommitRule rule);
    bool holdsSameTask(const AgentTask& task);

    std::string m_path;
    std::int64_t m_commitWindowMs;
    portald::common::SteadyClock m_steadyClock;
    portald::common::SystemClock m_wallClock;
    std::mutex m_mutex;
    std::unique_ptr<StoreSession> m_session;
    // The store's own record of whether a transaction is open. It has to be cleared on every
    // ending, including a rollback by SQLite itself, or later writes would count on a transaction
    // that is gone.
    bool m_inTransaction {false};
    // A reading of the steady clock, so changes to the system time do not stretch or shorten the
    // window. It has meaning only while m_inTransaction is true.
    std::int64_t m_transactionStartNs {0};
};

} // namespace job_registry::storage
