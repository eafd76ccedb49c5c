// SessionResponder: a handler's answer posted back to its session, or dropped when late.
#include "sessionResponder.hpp"

#include <asio/post.hpp>

namespace kelto::uds_http
{

SessionResponder::SessionResponder(std::shared_ptr<Runtime> runtime,
                                   std::weak_ptr<AnswerSink> session,
                                   std::shared_ptr<ServerState> state)
    : m_runtime(std::move(runtime))
    , m_session(std::move(session))
    , m_state(std::move(state))
{
}

SessionResponder::~SessionResponder()
{
    if (m_sent.load())
    {
        return;
    }
    try
    {
        if (auto session = m_session.lock())
        {
            asio::post(session->strand(), [session] { session->onNoResponse(); });
        }
    }
    catch (...)
    {
        // Nothing to answer with: the session's deadline closes it.
    }
}

void SessionResponder::send(HttpResponse response)
{
    if (m_sent.exchange(true))
    {
        return;
    }
    auto session = m_session.lock();
    if (!session)
    {
        return;
    }
    if (session->strand().running_in_this_thread())
    {
        session->respond(std::move(response));
        return;
    }
    asio::post(session->strand(),
               [session, response = std::move(response)]() mutable { session->respond(std::move(response)); });
}

} // namespace kelto::uds_http
