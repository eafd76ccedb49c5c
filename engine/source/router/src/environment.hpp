// The running policy of one route or session, whose end stops its pipeline.
#pragma once
#include <memory>
#include <string>

#include <bk/icontroller.hpp>

namespace router
{
// The running policy of one route. Destroying it closes the pipeline at once,
// even while others still hold the controller.
struct Environment
{
    std::shared_ptr<bk::IController> controller;
    std::string hash;

    Environment(std::shared_ptr<bk::IController> controller, std::string hash)
        : controller(std::move(controller))
        , hash(std::move(hash))
    {
    }

    ~Environment()
    {
        if (controller)
        {
            controller->stop();
        }
    }

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
};
} // namespace router
