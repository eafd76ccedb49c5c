// SessionResponder and RequestContext, what a handler holds on to.
#pragma once

#include <atomic>
#include <memory>

#include <uds_http_server/httpTypes.hpp>
#include <uds_http_server/inFlightBudget.hpp>

#include "answerSink.hpp"
#include "runtime.hpp"
#include "serverState.hpp"

namespace kelto::uds_http
{

/// What a handler's request pointer keeps alive: the server state and the budget bytes.
struct RequestContext
{
    std::shared_ptr<ServerState> state;
    HttpRequest request;
    BudgetReservation reservation;
};

/// Reaches the connection only through its strand, from any thread; a connection that is
/// gone drops the answer.
class SessionResponder final : public IHttpResponder
{
public:
    SessionResponder(std::shared_ptr<Runtime> runtime, std::weak_ptr<AnswerSink> session, std::shared_ptr<ServerState> state);
    ~SessionResponder() override;

    void send(HttpResponse response) override;

private:
    std::shared_ptr<Runtime> m_runtime;
    std::weak_ptr<AnswerSink> m_session;
    std::shared_ptr<ServerState> m_state;
    std::atomic<bool> m_sent {false};
};

} // namespace kelto::uds_http
