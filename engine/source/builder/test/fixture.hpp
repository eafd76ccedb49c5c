#pragma once
#include <exception>
#include <string>

#include <gmock/gmock.h>

// Matches a callable that throws a std::exception with exactly this message.
inline auto throwsMessage(const std::string& message)
{
    return testing::ThrowsMessage<std::exception>(testing::StrEq(message));
}
