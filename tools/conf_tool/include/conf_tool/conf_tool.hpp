// kelto-manager-conf's run and exit statuses: validate, get and dump.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace conf_tool
{
// Exit statuses of kelto-manager-conf.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kKeyNotSet = 2;

// Runs one command line (without the program name): validate, get or dump.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
} // namespace conf_tool
