// The loader of the internal-options file's "verdictd" lines, behind an interface
// so the option registry and its tests can feed values of their own.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

namespace conf
{
// Option key ("verdictd." + name) to its value text.
using FileValues = std::unordered_map<std::string, std::string>;

class IFileLoader
{
public:
    virtual FileValues load() = 0;
    // What made the last load leave lines out or refuse the file, each text naming
    // the file (and the line); a loader that cannot have any has none.
    virtual std::vector<std::string> problems() const { return {}; }
    virtual ~IFileLoader() = default;
};

// Reads the "verdictd" lines of the internal-options file by the rules every
// daemon shares (options_file::read). A file that another user could have
// planted or changed is refused, a malformed or repeated line left out; every
// problem is logged and kept, and the engine always starts.
class FileLoader final : public IFileLoader
{
public:
    // Without an owner, the process's effective user at the time of load is expected.
    explicit FileLoader(std::filesystem::path path, std::optional<uid_t> expectedOwner = std::nullopt);

    FileValues load() override;
    std::vector<std::string> problems() const override;

private:
    std::filesystem::path m_path;
    std::optional<uid_t> m_expectedOwner;
    std::vector<std::string> m_problems;
};
} // namespace conf
