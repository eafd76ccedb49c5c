// Creates a controller over a policy's expression and traceable assets.
#include <bk/rx/controllerMaker.hpp>

#include "rx/controller.hpp"

namespace bk::rx
{
std::shared_ptr<IController> ControllerMaker::create(const std::shared_ptr<base::Formula>& expression,
                                                     const std::unordered_set<std::string>& traceables,
                                                     const std::function<void()>& endCallback)
{
    return std::make_shared<Controller>(expression, traceables, endCallback);
}
} // namespace bk::rx
