// Locks a weak reference or throws naming the resource that is gone.
#pragma once
#include <memory>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace base::utils
{
// The object behind a weak reference, or std::runtime_error "<resource> resource is not available".
template<typename T>
std::shared_ptr<T> lockWeakPtr(const std::weak_ptr<T>& weak, std::string_view resource)
{
    if (auto locked = weak.lock())
    {
        return locked;
    }
    throw std::runtime_error(fmt::format("{} resource is not available", resource));
}
} // namespace base::utils
