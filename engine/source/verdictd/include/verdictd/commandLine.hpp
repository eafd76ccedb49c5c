// The engine daemon's command line: foreground, test and debug options, usage and version.
#pragma once
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

namespace verdictd
{
struct CommandLine
{
    bool foreground {false};
    bool test {false};
    int debugCount {0};
};

// Options "ftdhV" up to the first argument that is not an option. -h, -V and
// an unknown option are answered on the streams at once and give the exit
// status instead of a command line.
std::variant<CommandLine, int> parseCommandLine(int argc, char* argv[], std::ostream& out, std::ostream& err);

std::string usageText(std::string_view program);
std::string versionBanner();
} // namespace verdictd
