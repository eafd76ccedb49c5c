// The running policy of one route or session, whose end stops its pipeline.
#pragma once
#include <memory>
#include <string>

#include <bk/icontroller.hpp>

namespace router
{
// The running policy of one route, one handle per worker that runs it. The
// workers share one build: the pipeline closes when the last handle goes, at
// once, even while others still hold the controller.
struct Environment
{
    std::shared_ptr<bk::IController> controller;
    std::string hash;

    Environment(std::shared_ptr<bk::IController> controller, std::string hash)
        : controller(std::move(controller))
        , hash(std::move(hash))
        , m_running(std::make_shared<Running>(this->controller))
    {
    }

    // Another worker's handle on the same build.
    std::unique_ptr<Environment> share() const { return std::unique_ptr<Environment>(new Environment(*this)); }

    Environment& operator=(const Environment&) = delete;

private:
    Environment(const Environment&) = default;

    struct Running
    {
        explicit Running(std::shared_ptr<bk::IController> controller)
            : controller(std::move(controller))
        {
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running()
        {
            if (controller)
            {
                controller->stop();
            }
        }

        std::shared_ptr<bk::IController> controller;
    };

    std::shared_ptr<Running> m_running;
};
} // namespace router
