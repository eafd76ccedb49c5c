// manager_config::Error and Problems, a configuration problem and the option it is about.
#pragma once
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

    std::string toString() const;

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
