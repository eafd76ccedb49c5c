// The text of an action's exception, for the content store tests.
#pragma once
#include <exception>
#include <functional>
#include <string>

// The text of the exception the action throws, or "no error".
inline std::string errorText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}
