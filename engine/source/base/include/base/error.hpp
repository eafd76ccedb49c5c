// The error value returned by engine operations that report failure without throwing.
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
