// The log capture of the gateway tests: the log lines written since it was made.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kitest
{
// The log lines written since construction (the test program logs at trace into a file).
class LogCapture
{
public:
    LogCapture();

    std::string text() const;
    std::size_t count(std::string_view fragment) const;

private:
    std::size_t m_start;
};
} // namespace kitest
