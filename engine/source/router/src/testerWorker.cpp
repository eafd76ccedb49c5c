// The tester worker loop: serves queued test requests, answers their callbacks and
// refuses what is left at stop.
#include "testerWorker.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/process.hpp>
#include <base/utils/identifiers.hpp>
#include <base/utils/timeUtils.hpp>

#include "tester.hpp"

namespace router
{
namespace
{
// Takes test requests off a queue on a worker thread, stamps each event with a time and an id,
// runs it in the session table and hands the result to the request's callback. Errors on the way
// become the result, so a served request is answered once whatever fails. An empty request carries
// no work and just wakes the loop, which then looks at running() again.
constexpr const char* LOOP_FUNCTION = "start::<lambda>::testerWorkerThread";

template<typename... Args>
void log(logging::Level level, std::string_view format, Args&&... args)
{
    logging::logFormatted(level, __FILE__, __LINE__, LOOP_FUNCTION, format, std::forward<Args>(args)...);
}

using Result = std::variant<test::Output, base::Error>;

void answer(test::TestRequest& request, Result&& result)
{
    try
    {
        // What the callback throws ends here, so one bad callback cannot end the worker's loop.
        std::get<2>(*request)(std::move(result));
    }
    catch (const std::exception& e)
    {
        log(logging::Level::Error, "Error when executing API callback: {}", e.what());
    }
    catch (...)
    {
        log(logging::Level::Error, "Error when executing API callback: {}", "unknown exception");
    }
}
} // namespace

TesterWorker::TesterWorker(std::shared_ptr<EnvironmentBuilder> environmentBuilder,
                           std::shared_ptr<fastqueue::IQueue<test::TestRequest>> queue)
    : m_tester(std::make_shared<Tester>(std::move(environmentBuilder)))
    , m_queue(std::move(queue))
{
    if (!m_queue)
    {
        throw std::logic_error("Invalid queue for the tester worker");
    }
}

TesterWorker::~TesterWorker()
{
    // The loop uses the session table and the queue, so it must end before these members are
    // destroyed.
    stop();
}

void TesterWorker::start()
{
    launch([this] { loop(); });
}

void TesterWorker::serve(test::TestRequest& request)
{
    // These are references into the request: the event is moved out below, while the callback
    // stays for answer.
    auto& [event, options, callback] = *request;
    Result result;
    try
    {
        std::string id;
        std::optional<base::Error> failure;
        try
        {
            id = base::utils::generateUUIDv4();
        }
        catch (const std::exception& e)
        {
            failure = base::Error {std::string("Cannot generate the event id: ") + e.what()};
        }

        if (failure)
        {
            result = std::move(*failure);
        }
        else if (!event)
        {
            result = base::Error {"Event cannot be empty"};
        }
        else
        {
            const auto now = base::time::nextUniqueNanos(
                base::time::lastUniqueNanos(),
                std::chrono::duration_cast<std::chrono::nanoseconds>(base::time::now().time_since_epoch()).count());
            event->setString(base::time::formatNanosIso8601(now), "/@timestamp");
            event->setString(id, "/kelto/event/id");
            result = m_tester->ingestTest(std::move(event), options);
        }
    }
    catch (const std::exception& e)
    {
        result = base::Error {e.what()};
    }
    catch (...)
    {
        result = base::Error {"unknown exception"};
    }
    answer(request, std::move(result));
}

void TesterWorker::wake()
{
    // A full queue refuses this push, but then the wait has something to return and the loop wakes
    // anyway.
    m_queue->tryPush(test::TestRequest {});
}

void TesterWorker::loop()
{
    const auto number = std::hash<std::thread::id> {}(std::this_thread::get_id());
    log(logging::Level::Debug, "Tester Worker {} started", number);
    base::process::setThreadName("ORTester-" + std::to_string(number));

    test::TestRequest request;
    while (running())
    {
        if (m_queue->waitPop(request, fastqueue::WAIT_UNBOUNDED) && request)
        {
            serve(request);
        }
        // Frees the callback and what it holds before the next wait, which has no time bound.
        request.reset();
    }
    finish(
        [&]
        {
            // Callers whose requests were not served still get an answer; wake-up entries are
            // empty and are passed over.
            while (m_queue->tryPop(request))
            {
                if (request)
                {
                    answer(request, base::Error {"Tester worker is not available"});
                }
            }
        });
    log(logging::Level::Debug, "Tester Worker {} finished", number);
}
} // namespace router
