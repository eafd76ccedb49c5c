// The worker that runs queued test requests in the test session table.
#pragma once
#include <memory>

#include <base/fastqueue/iqueue.hpp>
#include <router/testTypes.hpp>

#include "environmentBuilder.hpp"
#include "itester.hpp"
#include "iworker.hpp"

namespace router
{
// Runs queued test requests in the session table and answers their callbacks.
// At stop, requests still queued are answered "Tester worker is not available".
class TesterWorker final : public WorkerThread<ITester>
{
public:
    // Throws std::logic_error "Invalid queue for the tester worker".
    TesterWorker(std::shared_ptr<EnvironmentBuilder> environmentBuilder,
                 std::shared_ptr<fastqueue::IQueue<test::TestRequest>> queue);
    ~TesterWorker() override;

    void start() override;
    std::shared_ptr<ITester> get() const override { return m_tester; }

private:
    void loop();
    void serve(test::TestRequest& request);
    void wake() override;

    std::shared_ptr<ITester> m_tester;
    std::shared_ptr<fastqueue::IQueue<test::TestRequest>> m_queue;
};
} // namespace router
