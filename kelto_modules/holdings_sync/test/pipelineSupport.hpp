// The pipeline tests' support: a recording responder and session items from bodies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <uds_http_server/httpTypes.hpp>

#include <holdings_sync/syncPipeline.hpp>

#include "sessionBodies.hpp"

namespace synctest
{

/// Records the answer; `wait` blocks until it came (bounded).
class RecordingResponder : public kelto::uds_http::IHttpResponder
{
public:
    explicit RecordingResponder(std::atomic<int>* sequence = nullptr)
        : m_sequence(sequence)
    {
    }

    void send(kelto::uds_http::HttpResponse response) override
    {
        std::lock_guard lock(m_mutex);
        m_responses.push_back(std::move(response));
        if (m_sequence != nullptr)
        {
            order = ++*m_sequence;
        }
        m_answered.notify_all();
    }

    kelto::uds_http::HttpResponse wait()
    {
        std::unique_lock lock(m_mutex);
        if (!m_answered.wait_for(lock, std::chrono::seconds(10), [&] { return !m_responses.empty(); }))
        {
            return kelto::uds_http::HttpResponse {0, "not answered", {}};
        }
        return m_responses.front();
    }

    size_t answers()
    {
        std::lock_guard lock(m_mutex);
        return m_responses.size();
    }

    int order {0};

private:
    std::atomic<int>* m_sequence;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::vector<kelto::uds_http::HttpResponse> m_responses;
};

/// An item whose session views its own request body, as the endpoint builds it.
inline invsync::sync::SyncPipeline::Item
sessionItem(const BodyPlan& plan, std::shared_ptr<kelto::uds_http::IHttpResponder> responder, int64_t enqueuedAt = 0)
{
    auto request = std::make_shared<kelto::uds_http::HttpRequest>();
    request->body = buildBody(plan);
    auto result = invsync::sync::validateFullSession(
        std::span(reinterpret_cast<const uint8_t*>(request->body.data()), request->body.size()),
        plan.agentId.value_or(""),
        plan.cluster.value_or(""));
    invsync::sync::SyncPipeline::Item item;
    item.session = std::get<invsync::sync::ValidatedSession>(std::move(result));
    item.request = std::move(request);
    item.responder = std::move(responder);
    item.enqueuedAt = enqueuedAt;
    return item;
}

/// A bulk session of the agent with one document of the id.
inline BodyPlan bulkPlan(const std::string& agentId, const std::string& documentId)
{
    BodyPlan plan;
    plan.agentId = agentId;
    plan.values = {Value {.id = documentId}};
    return plan;
}

/// Holds the first call that passes it until released.
class Gate
{
public:
    void pass()
    {
        if (!m_used.exchange(true))
        {
            m_entered.set_value();
            m_released.wait();
        }
    }
    void waitEntered() { m_enteredFuture.wait(); }
    void release() { m_release.set_value(); }

private:
    std::atomic<bool> m_used {false};
    std::promise<void> m_entered;
    std::future<void> m_enteredFuture {m_entered.get_future()};
    std::promise<void> m_release;
    std::shared_future<void> m_released {m_release.get_future().share()};
};

} // namespace synctest
