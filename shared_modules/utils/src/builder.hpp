// Builder, the in-place static builder of the request kinds.
#pragma once

#include <utility>

namespace Utils
{
// Gives T a static builder(args...) that constructs it in place.
template<typename T, typename... Args>
class Builder
{
public:
    static T builder(Args... args) { return T(std::move(args)...); }
};
} // namespace Utils
