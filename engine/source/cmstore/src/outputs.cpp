// Output YAML files read and normalised, first_of items shaped, the outputs root checked.
#include <cmstore/outputs.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include <base/name.hpp>
#include <base/utils/stringUtils.hpp>
#include <base/yml.hpp>

namespace cm::store
{
namespace fs = std::filesystem;

namespace
{
// Keys accepted at the top level of an output file; readOutputFiles refuses a file with another
// one. Keys nested deeper are not compared with this list.
constexpr std::array<std::string_view, 8> ALLOWED_KEYS {
    "name", "enabled", "metadata", "id", "parents", "definitions", "check", "outputs"};
// Written first and in this order by readOutputFiles; the remaining keys follow in the order of
// the document's members.
constexpr std::array<std::string_view, 3> LEADING_KEYS {"name", "parents", "check"};
constexpr auto OUTPUT_PREFIX = "output";

// Accepts regular files by the exact, case-sensitive endings ".yml" and ".yaml"; a symbolic link
// to a regular file counts, a directory called "x.yml" does not.
bool isOutputFile(const fs::directory_entry& entry)
{
    if (!entry.is_regular_file())
    {
        return false;
    }
    const auto name = entry.path().filename().string();
    auto endsWith = [&](std::string_view suffix)
    {
        // The size test must come first: for the name "a" and the suffix ".yml" the subtraction 1
        // - 4 would wrap around to a huge position.
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".yml") || endsWith(".yaml");
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
    {
        throw std::runtime_error(fmt::format("Failed to open output file '{}'", path.string()));
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
    {
        throw std::runtime_error(fmt::format("Failed to open output file '{}'", path.string()));
    }
    return text;
}

json::Json readOutputFile(const fs::path& path)
{
    const auto text = readText(path);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    {
        throw std::runtime_error(fmt::format("Output file '{}' is empty", path.string()));
    }
    try
    {
        return json::Json(yml::yamlStringToJson(text));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Failed to parse output file '{}': {}", path.string(), e.what()));
    }
}

// Takes "output/default/0": three parts that base::Name accepts, the first being the prefix.
// "output/a" fails on the count, "filter/a/0" on the prefix.
void checkOutputName(const std::string& name)
{
    auto parts = base::utils::split(name, '/');
    // Counted now because the parts are moved into base::Name below.
    const auto count = parts.size();
    try
    {
        base::Name checked(std::move(parts));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format("Invalid {} name '{}': {}", OUTPUT_PREFIX, name, e.what()));
    }
    if (count != 3)
    {
        throw std::runtime_error(
            fmt::format("Asset name '{}' must have exactly 3 parts '{}/<name>/<version>'", name, OUTPUT_PREFIX));
    }
    // Splits again, since the first list was moved away; the count check has already shown three
    // parts, so front() has an element.
    if (base::utils::split(name, '/').front() != OUTPUT_PREFIX)
    {
        throw std::runtime_error(fmt::format("Asset name '{}' must start with prefix '{}'", name, OUTPUT_PREFIX));
    }
}

// Rebuilds a first_of stage so that its items keep only check and then: {check, then, note}
// becomes {check, then}. An item with neither becomes an empty object, and an item that is not an
// object throws.
json::Json normalizeFirstOf(const std::vector<json::Json>& items)
{
    json::Json stage;
    stage.setObject();
    stage.setArray("/first_of");
    for (const auto& item : items)
    {
        if (!item.isObject())
        {
            throw std::runtime_error("Output first_of array contains invalid element type, expected object");
        }
        json::Json kept;
        kept.setObject();
        for (const auto* key : {"/check", "/then"})
        {
            if (auto value = item.getJson(key))
            {
                kept.set(key, *value);
            }
        }
        stage.appendJson(kept, "/first_of");
    }
    return stage;
}

void copyIfPresent(const json::Json& from, json::Json& to, std::string_view path)
{
    if (auto value = from.getJson(path))
    {
        to.set(path, *value);
    }
}
} // namespace

// Builds a new document instead of editing the given one, so keys not copied here, such as
// metadata, are dropped. The name and id are optional but must be strings when present; enabled is
// required. Throws std::runtime_error on the first violation.
json::Json normalizeOutputDocument(const json::Json& document)
{
    json::Json result;
    result.setObject();

    if (document.exists("/name"))
    {
        const auto name = document.getString("/name");
        if (!name)
        {
            throw std::runtime_error("Output document /name is not a string");
        }
        result.setString(*name, "/name");
        checkOutputName(*name);
    }
    copyIfPresent(document, result, "/parents");
    copyIfPresent(document, result, "/definitions");
    // Without its check the output would receive every event.
    copyIfPresent(document, result, "/check");

    if (const auto stages = document.getArray("/outputs"))
    {
        result.setArray("/outputs");
        for (const auto& stage : *stages)
        {
            if (!stage.isObject())
            {
                throw std::runtime_error("Output outputs array contains invalid element type, expected object");
            }
            // Only first_of stages are reshaped; other stage objects are passed on whole.
            if (!stage.exists("/first_of"))
            {
                result.appendJson(stage, "/outputs");
            }
            else if (const auto items = stage.getArray("/first_of"))
            {
                result.appendJson(normalizeFirstOf(*items), "/outputs");
            }
            else
            {
                // Dropping the stage would silently lose its deliveries.
                throw std::runtime_error("Output document first_of is not an array");
            }
        }
    }

    const auto enabled = document.getBool("/enabled");
    if (!enabled)
    {
        throw std::runtime_error("Output document /enabled is not a boolean or does not exist");
    }
    result.setBool(*enabled, "/enabled");

    if (document.exists("/id"))
    {
        const auto id = document.getString("/id");
        if (!id)
        {
            throw std::runtime_error("Output document /id is not a string");
        }
        result.setString(*id, "/id");
    }
    return result;
}

// Reads the output files directly inside one directory, without descending, and returns them in
// the order of the directory iterator, which is unspecified. The first bad file throws, so a
// caller gets the full list or none. Names must be unique only within this directory, as seenNames
// is local.
std::vector<json::Json> readOutputFiles(const fs::path& directory, const OutputBuild& build)
{
    std::vector<json::Json> result;
    std::unordered_map<std::string, fs::path> seenNames;
    for (const auto& entry : fs::directory_iterator(directory))
    {
        if (!isOutputFile(entry))
        {
            continue;
        }
        const auto& path = entry.path();
        const auto document = readOutputFile(path);
        if (!document.isObject())
        {
            throw std::runtime_error(fmt::format("Output file '{}' does not hold an output definition", path.string()));
        }
        // normalizeOutputDocument accepts a document without a name, so the requirement is made
        // here.
        if (!document.exists("/name"))
        {
            throw std::runtime_error(fmt::format("Output file '{}' has no 'name'", path.string()));
        }
        try
        {
            // Called only for its checks; the result is discarded and the output below is built
            // from the document itself, which keeps metadata and unshaped first_of items.
            normalizeOutputDocument(document);
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error(fmt::format("Invalid output file '{}': {}", path.string(), e.what()));
        }

        // Present and a string, as the checks above have thrown otherwise, so value() does not
        // meet an empty optional.
        const auto name = document.getString("/name").value();
        // emplace keeps the entry already there, so on a duplicate earlier still points to the
        // first file and both paths can be reported.
        if (const auto [earlier, added] = seenNames.emplace(name, path); !added)
        {
            throw std::runtime_error(fmt::format("Output files '{}' and '{}' define the same output '{}'",
                                                 earlier->second.string(),
                                                 path.string(),
                                                 name));
        }

        const auto members = document.getObject().value();
        for (const auto& [key, value] : members)
        {
            if (std::find(ALLOWED_KEYS.begin(), ALLOWED_KEYS.end(), key) == ALLOWED_KEYS.end())
            {
                throw std::runtime_error(fmt::format("Invalid output file '{}': unknown key '{}'", path.string(), key));
            }
        }

        // Puts the leading keys first: a file with enabled, check and name gives name, check,
        // enabled.
        json::Json output;
        output.setObject();
        for (const auto key : LEADING_KEYS)
        {
            copyIfPresent(document, output, fmt::format("/{}", key));
        }
        for (const auto& [key, value] : members)
        {
            if (std::find(LEADING_KEYS.begin(), LEADING_KEYS.end(), key) == LEADING_KEYS.end())
            {
                output.set("/" + key, value);
            }
        }
        // The build callback is optional; when given, it can refuse the output by throwing, and
        // the error gains the file path.
        if (build)
        {
            try
            {
                build(output);
            }
            catch (const std::exception& e)
            {
                throw std::runtime_error(fmt::format("Invalid output file '{}': {}", path.string(), e.what()));
            }
        }
        result.push_back(std::move(output));
    }
    return result;
}

// Checks an outputs root and returns the first problem as text, or nullopt when there is none. The
// outputs read on the way are discarded. Exceptions derived from std::exception are turned into
// the same kind of text.
std::optional<std::string> loadOutputsFromDirectory(const fs::path& root, const OutputBuild& build)
{
    try
    {
        if (!root.has_root_directory() || !fs::is_directory(root))
        {
            return fmt::format("Outputs path '{}' is not an absolute path to a directory", root.string());
        }
        const auto defaultSet = root / "default";
        if (!fs::is_directory(defaultSet))
        {
            return fmt::format("Outputs directory '{}' does not exist", defaultSet.string());
        }
        // Visits the default set too. Plain files directly in the root are ignored, while a
        // subdirectory without an output file is an error.
        for (const auto& entry : fs::directory_iterator(root))
        {
            if (entry.is_directory() && readOutputFiles(entry.path(), build).empty())
            {
                return fmt::format("Outputs directory '{}' holds no output file: add one or remove the directory",
                                   entry.path().string());
            }
        }
        return std::nullopt;
    }
    catch (const fs::filesystem_error& e)
    {
        // filesystem_error derives from std::exception, so its handler must come first to add the
        // root path.
        return fmt::format("Failed to read the outputs in '{}': {}", root.string(), e.what());
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}
} // namespace cm::store
