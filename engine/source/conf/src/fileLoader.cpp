// Reads the internal-options file through the one reading every daemon shares and keeps
// the "verdictd" lines; every problem is logged and kept for the configuration test.
#include <conf/fileLoader.hpp>

#include <stdexcept>
#include <string_view>

#include <unistd.h>

#include <base/logging.hpp>
#include <options_file/optionsFile.hpp>

namespace conf
{
namespace
{
// Turns the lines of one section into the key-to-text map the registry looks up. load() replaces
// the problems of the previous call, so problems() speaks for the latest load alone. A missing
// file or an exception gives an empty map.
constexpr std::string_view kSection {"verdictd"};
} // namespace

FileLoader::FileLoader(std::filesystem::path path, std::optional<uid_t> expectedOwner)
    : m_path(std::move(path))
    , m_expectedOwner(expectedOwner)
{
}

FileValues FileLoader::load()
{
    m_problems.clear();
    try
    {
        auto reading = options_file::read(m_path.string(), m_expectedOwner.value_or(::geteuid()));
        if (reading.status == options_file::Status::Missing)
        {
            // A missing file is only logged; problems() stays empty.
            LOG_WARNING("Failed to load configuration: {}", options_file::openFailure(m_path.string(), reading.error));
            return {};
        }
        m_problems = std::move(reading.problems);
        for (const auto& problem : m_problems)
        {
            // A file that was read gives warnings; any other status makes its problems errors.
            if (reading.status == options_file::Status::Read)
            {
                LOG_WARNING("{}", problem);
            }
            else
            {
                LOG_ERROR("{}", problem);
            }
        }
        FileValues values;
        for (auto& line : reading.lines)
        {
            if (line.section == kSection)
            {
                // Section "verdictd" and option "debug" give "verdictd.debug", the form used at
                // registration. emplace keeps the first value of a repeated key.
                values.emplace(std::string(kSection) + "." + line.option, std::move(line.value));
            }
        }
        return values;
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("Failed to load configuration: {}", e.what());
        m_problems.emplace_back(e.what());
        return {};
    }
}

std::vector<std::string> FileLoader::problems() const
{
    return m_problems;
}
} // namespace conf
