// The authenticated control plane: keep-alives, groups and tasks through the
// database daemon and the task manager.
#include <portald/endpoints/controlEndpoint.hpp>

#include "../portaldModuleFacade.hpp"
#include "routeContext.hpp"

namespace portald
{
namespace
{
// Returns a reference to a function-local static, which is built once on first use and lasts until
// the process exits. caRecordEmitter keeps that reference inside its sink, so a logger with a
// shorter life would not do here.
const Log::LogFn& controlRecordLogFn()
{
    static const Log::LogFn logger(Log::LogFn("kelto-manager-portald:endpoints").compose("control"));
    return logger;
}
} // namespace

void PortaldModuleFacade::installControlRoute(RouteContext& context)
{
    control::Config controlConfig = control::buildControlConfig(m_record);
    // The provider is set before the configuration is handed to the hash cache and the control
    // handler below. It holds the server weakly, since a route that owned its own server would
    // form a cycle and neither would be freed.
    controlConfig.caGenerationProvider = [weakServer = context.weakServer, caMailbox = context.caMailbox,
                                          emitter = caRecordEmitter(controlRecordLogFn())]() -> std::optional<std::int64_t>
    {
        const auto running = weakServer.lock();
        if (!running)
        {
            // Once the server is gone there is no generation to report, and an empty optional says
            // so where a number could be mistaken for a real one.
            return std::nullopt;
        }
        // caMailbox is a pointer to a pointer: the callback shares the outer one and looks at the
        // inner one on each call, so a null there just means that nothing is delivered. The
        // generation is read first, and then whatever the mailbox holds is logged.
        const auto generation = running->caDescriptor();
        if (*caMailbox)
        {
            (*caMailbox)->deliver(emitter);
        }
        return generation;
    };
    auto hashCache = std::make_shared<control::HashCache>(controlConfig);
    auto taskClient = std::make_shared<control::TaskClient>(controlConfig.taskSocketPath, controlConfig.taskConcurrency,
                                                            controlConfig.taskDeadlineMs,
                                                            controlConfig.taskMaxQueueSize, m_controlMetrics);
    auto kdbClient = std::make_shared<control::KeltoDBClient>(controlConfig.kdbSocketPath,
                                                              controlConfig.kdbRequestConnections,
                                                              controlConfig.kdbRoundtripDeadlineMs,
                                                              controlConfig.kdbMaxQueueSize, m_controlMetrics);
    m_controlHandler = std::make_unique<control::ControlHandler>(context.registry, kdbClient, taskClient, hashCache,
                                                                 context.vdClient, m_controlMetrics, controlConfig);
    m_gateway->addAuthenticatedRoute(context.server, http::Method::POST, "/control",
                                     endpoints::control::makeHandler(*m_controlHandler, m_controlMetrics),
                                     http::ResponseMode::Buffered);
    // The two deadlines are added as if one request spent both in full: 6000 ms and 5000 ms make
    // 11000 ms, which draws a warning when the request limit is 10000 ms. The cast comes before
    // the addition, so the sum is made in long long.
    warnIfBudgetExceedsRequestTimeout("/control", "control_kdb_roundtrip_deadline'/'control_tm_deadline",
                                      static_cast<long long>(controlConfig.kdbRoundtripDeadlineMs)
                                          + controlConfig.taskDeadlineMs,
                                      context.requestMs);
}

} // namespace portald
