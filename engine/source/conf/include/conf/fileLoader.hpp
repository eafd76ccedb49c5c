// The loader of the internal-options file's "verdictd" lines, behind an interface
// so the option registry and its tests can feed values of their own.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace conf
{
// Option key ("verdictd." + name) to its value text.
using FileValues = std::unordered_map<std::string, std::string>;

class IFileLoader
{
public:
    virtual FileValues load() = 0;
    virtual ~IFileLoader() = default;
};

// Reads the "verdictd" lines of the internal-options file. A file that another
// user could have planted or changed is refused; every problem is logged and
// yields an empty map, so the engine always starts.
class FileLoader final : public IFileLoader
{
public:
    // Without an owner, the process's effective user at the time of load is expected.
    explicit FileLoader(std::filesystem::path path, std::optional<uid_t> expectedOwner = std::nullopt);

    FileValues load() override;

private:
    std::filesystem::path m_path;
    std::optional<uid_t> m_expectedOwner;
};
} // namespace conf
