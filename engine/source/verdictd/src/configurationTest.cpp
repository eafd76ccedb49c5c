// The test mode under the manager: checks the configuration, the options, the output definitions,
// the indexer's settings and the JSON files of the home, each read as a start reads it, and reports
// the first problem.
#include "configurationTest.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <base/jsonRepeatedMember.hpp>
#include <builder/builder.hpp>
#include <cmstore/fileUtils.hpp>
#include <cmstore/outputs.hpp>
#include <conf/conf.hpp>
#include <fmt/format.h>
#include <mconf/mconf.hpp>

#include "components.hpp"
#include "managerLogging.hpp"
#include "options.hpp"
#include "privileges.hpp"

namespace verdictd
{
namespace
{
// A set whose outputs are all disabled sends the events of every space it serves nowhere: a start
// only warns of it, the test refuses it.
std::optional<std::string> setWithoutEnabledOutput(const conf::Conf& options)
{
    const std::filesystem::path root = options.get<std::string>("verdictd.output_path");
    for (const auto& entry : std::filesystem::directory_iterator(root))
    {
        if (!entry.is_directory())
        {
            continue;
        }
        const auto outputs = cm::store::readOutputFiles(entry.path());
        if (std::none_of(outputs.begin(),
                         outputs.end(),
                         [](const json::Json& output) { return output.getBool("/enabled").value_or(false); }))
        {
            return fmt::format("Outputs directory '{}' has no enabled output: the events of the spaces it serves "
                               "would be processed and sent nowhere (set 'enabled: true' in one of its files)",
                               entry.path().string());
        }
    }
    return std::nullopt;
}

// The JSON files a start reads from the home: the store's documents, the content namespaces and the
// default content a first start imports. The first that names a member twice in one object, with
// the file and both lines; one the service user cannot read is the reader's to report.
std::optional<std::string> jsonFileWithRepeatedMember(const conf::Conf& options, const std::filesystem::path& home)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files {home / "etc/default-content.json"};
    const fs::path store = options.get<std::string>("verdictd.store_path");
    const fs::path ruleset = options.get<std::string>("verdictd.cm_ruleset_path");
    for (const auto& root : {store, ruleset})
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end;
             it.increment(error))
        {
            // Every document of the store is JSON; the namespaces keep theirs in ".json" files.
            if (it->is_regular_file() && (root == store || it->path().extension() == ".json"))
            {
                files.push_back(it->path());
            }
        }
    }
    for (const auto& file : files)
    {
        std::string text;
        try
        {
            text = cm::store::readFileText(file);
        }
        catch (const std::exception&)
        {
            continue;
        }
        if (const auto repeated = json::repeatedMember(text))
        {
            return fmt::format("File '{}': {}", file.string(), *repeated);
        }
    }
    return std::nullopt;
}
} // namespace

int testConfiguration(const std::filesystem::path& home)
{
    if (const auto error = mconf::validate(home, mconf::defaultConfigPath()))
    {
        std::fprintf(stderr, "Error loading configuration: %s\n", error->c_str());
        return 1;
    }
    installManagerLog(false, false);
    try
    {
        mconf::load(home, mconf::defaultConfigPath());
        const auto options = loadOptions();
        // The file a start would refuse, or read in part, refuses the check.
        auto unknown = options->fileProblems();
        for (auto& line : unknownOptionLines(*options))
        {
            unknown.push_back(std::move(line));
        }
        for (const auto& line : unknown)
        {
            std::fprintf(stderr, "Error loading configuration: %s\n", line.c_str());
        }
        if (!unknown.empty())
        {
            return 1;
        }
        if (::geteuid() == 0)
        {
            dropPrivileges();
        }
        // What a start builds, the outputs included: valid YAML can still name a stage no builder knows.
        auto error = buildOutputs(*options, *createCheckBuilder(*options));
        if (!error)
        {
            error = setWithoutEnabledOutput(*options);
        }
        if (error)
        {
            std::fprintf(stderr, "Error loading the outputs: %s\n", error->c_str());
            return 1;
        }
        if (const auto repeated = jsonFileWithRepeatedMember(*options, home))
        {
            std::fprintf(stderr, "Error loading configuration: %s\n", repeated->c_str());
            return 1;
        }
        // The indexer's settings and files as the connector reads them at a start, as the service user.
        checkIndexerConnector(*options);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "Error loading configuration: %s\n", e.what());
        return 1;
    }
    return 0;
}
} // namespace verdictd
