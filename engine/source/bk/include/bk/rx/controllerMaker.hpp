// The maker of the node-tree controllers, handed to the router to run built policies.
#pragma once
#include <bk/icontroller.hpp>

namespace bk::rx
{
// Makes controllers that run the graph as a tree of nodes, one event at a time.
class ControllerMaker final : public IControllerMaker
{
public:
    std::shared_ptr<IController> create(const std::shared_ptr<base::Formula>& expression,
                                        const std::unordered_set<std::string>& traceables,
                                        const std::function<void()>& endCallback) override;
};
} // namespace bk::rx
