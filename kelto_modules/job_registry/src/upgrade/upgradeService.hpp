// UpgradeService, the queue of upgrade requests, and UpgradeApi, its two routes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <uds_http_server/httpTypes.hpp>

#include <job_registry/taskModel.hpp>
#include <kelto_clock/steadyClock.hpp>

#include "portaldDelivery.hpp"
#include "upgradeMessages.hpp"

namespace job_registry::upgrade
{

class UpgradeOrchestrator;

// A bounded queue of admitted upgrade requests served by a fixed pool of workers that answer when done.
class UpgradeService
{
public:
    struct Options
    {
        std::int32_t workers {1};
        std::uint64_t queueDepth {8};
    };

    using Request = std::variant<UpgradeRequest, UpgradeCustomRequest>;
    using Settings = std::function<PortaldSettings()>;
    using Responder = std::shared_ptr<kelto::uds_http::IHttpResponder>;

    UpgradeService(UpgradeOrchestrator& orchestrator, Settings settings, Options options);
    ~UpgradeService();
    UpgradeService(const UpgradeService&) = delete;
    UpgradeService& operator=(const UpgradeService&) = delete;

    void start();
    void stop();
    bool submit(Request request, Responder responder);
    std::uint64_t queueDepth() const;
    std::uint64_t shedCount() const;

    static std::vector<std::int32_t> agentsOf(const Request& request);
    static void answer(const Responder& responder, std::string body);

private:
    struct Job
    {
        Request request;
        Responder responder;
    };

    void workerLoop();
    void run(Job& job);

    UpgradeOrchestrator& m_orchestrator;
    Settings m_settings;
    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::vector<std::thread> m_workers;
    bool m_stopping {false};
    std::uint64_t m_shed {0};
    StopToken m_stopToken;
};

// The two upgrade routes: admits a request on the I/O thread and hands it to the service, or refuses it at once.
class UpgradeApi
{
public:
    UpgradeApi(UpgradeService& service, portald::common::SystemClock clock, bool enabled);

    void handleUpgrade(std::shared_ptr<const kelto::uds_http::HttpRequest> request, UpgradeService::Responder responder);
    void handleUpgradeCustom(std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                             UpgradeService::Responder responder);
    void handle(const std::shared_ptr<const kelto::uds_http::HttpRequest>& request,
                const UpgradeService::Responder& responder,
                bool custom);

private:
    UpgradeService& m_service;
    portald::common::SystemClock m_clock;
    bool m_enabled;
};

} // namespace job_registry::upgrade
