// AnswerLedger of answerLedger.cpp, private to the server's responders and drain.
#pragma once
// The count of answers still owed to handed-out requests; the responders settle
// it and the server's drain waits on it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace portald::http
{

// The answers the server owes: requests handed to a handler whose answer is not
// written yet. A stop waits for them, so that what a handler did (a batch that
// reached the engine) is answered and not sent again by the agent.
class AnswerLedger
{
public:
    void owe();
    // The answer was written, could not be, or will never come.
    void settle();
    uint64_t owed() const;

    // From now on requests are answered 503 at once instead of reaching a handler.
    void startDraining();
    bool draining() const;

    // True when nothing is owed any more before `bound` has passed.
    bool waitSettled(std::chrono::steady_clock::duration bound) const;

private:
    std::atomic<uint64_t> m_owed {0};
    std::atomic<bool> m_draining {false};
    // Only a drain waits on it; requests take no lock.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_settled;
};

} // namespace portald::http
