// manager_config::Error and Problems, a configuration problem and the option it is about.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace manager_config
{
// One configuration problem. `path` is the JSON pointer of the option
// concerned, empty when the problem is about the file or document as a whole.
struct Error
{
    std::string path;
    std::string message;
    // The file a problem of its text is in, and the line of the element concerned (0: not known);
    // empty for a text checked without its file.
    std::string file {};
    std::size_t line {0};

    // "file, line N: path: message", each part only where known.
    std::string toString() const;
    // "file, line N", "file" or "line N", each part only where known.
    std::string where() const;

    bool operator==(const Error&) const = default;
};

using Problems = std::vector<Error>;

struct LoadOptions
{
    // False skips the cross-field rules that look at the file system.
    bool checkFiles = true;
    // Base of the relative paths named in the configuration.
    std::filesystem::path home;
};
} // namespace manager_config
