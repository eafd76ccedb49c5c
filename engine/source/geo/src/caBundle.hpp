// Declares the choice of the system CA bundle the geo downloader verifies HTTPS against.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace Utils
{
// The first candidate that is a regular file; a failing status check counts as absent.
std::optional<std::string> systemCaBundle(const std::vector<std::string>& candidates);
} // namespace Utils
