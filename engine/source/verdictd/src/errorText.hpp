// Declares the text of a nested start-up error, one message per depth.
#pragma once
#include <exception>
#include <string>

namespace verdictd
{
// The message, then each nested exception's message after as many spaces as
// its depth.
std::string nestedErrorText(const std::exception& error);
} // namespace verdictd
