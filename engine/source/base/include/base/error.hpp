#pragma once
#include <string>

namespace base
{
// Error value of operations that report failure without throwing.
struct Error
{
    std::string message;
};
} // namespace base
