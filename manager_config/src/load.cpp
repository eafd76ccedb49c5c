// The configuration's load: read, convert, schema, defaults and cross-field rules in order.
#include <memory>

#include <kelto_paths/kelto_paths.h>
#include <manager_config/manager_config.hpp>

#include "cross_field_rules.hpp"
#include "defaults.hpp"
#include "front_end.hpp"
#include "schema.hpp"
#include "schema_problems.hpp"
#include "xml_text.hpp"

namespace manager_config
{
namespace
{
// Keeps a copy of the document as written, then fills the defaults in.
rapidjson::Document completeWithDefaults(rapidjson::Document& document)
{
    rapidjson::Document written;
    // The copy has to come before applyDefaults, which changes `document` in place; afterwards a
    // written option could not be told from a filled one.
    written.CopyFrom(document, written.GetAllocator());
    const auto& schema = schemaDocument();
    // The schema is passed twice, as the node to start from and as the root its references are
    // resolved against.
    applyDefaults(schema, schema, document, document.GetAllocator());
    return written;
}

// A problem of the file's text, named with the file and the line of the element concerned.
Error located(Error problem, const std::filesystem::path& path, std::string_view text)
{
    problem.file = path.string();
    problem.line = lineOfPath(text, problem.path);
    return problem;
}

bool hasPath(const Problems& problems, const std::string& path)
{
    for (const auto& problem : problems)
    {
        if (problem.path == path)
        {
            return true;
        }
    }
    return false;
}
} // namespace

std::filesystem::path defaultConfigPath()
{
    return std::filesystem::path(KELTO_MANAGER_CONF);
}

std::variant<Document, Error> parse(std::string_view text, const LoadOptions& options)
{
    auto document = std::make_unique<rapidjson::Document>();
    Problems problems;
    if (auto fatal = parseXmlText(text, *document, problems))
    {
        return std::move(*fatal);
    }
    if (!problems.empty())
    {
        // Only the first conversion problem is returned here; validate reports them all.
        return std::move(problems.front());
    }
    // The schema check comes before the defaults are filled in, so it judges only what the file
    // says.
    if (auto problem = firstSchemaProblem(*document))
    {
        return std::move(*problem);
    }
    // From here on `*document` holds the effective configuration and `written` the state before
    // the defaults.
    auto written = completeWithDefaults(*document);
    auto crossField = checkCrossFieldRules(*document, written, options);
    if (!crossField.empty())
    {
        return std::move(crossField.front());
    }
    return Document(std::move(document));
}

std::variant<Document, Error> loadDocument(const std::filesystem::path& path, const LoadOptions& options)
{
    auto text = readFile(path);
    if (auto* error = std::get_if<Error>(&text))
    {
        // A read error is passed on without located(), as its message already names the file and
        // there is no text to find a line in.
        return std::move(*error);
    }
    const auto& content = std::get<std::string>(text);
    auto parsed = parse(content, options);
    if (auto* error = std::get_if<Error>(&parsed))
    {
        // The line is searched in the same text that was parsed, so `text` has to live until here.
        return located(std::move(*error), path, content);
    }
    return parsed;
}

std::optional<Error> load(const std::filesystem::path& path, const LoadOptions& options)
{
    // Runs the complete load and drops the document; an empty result means the file loads with
    // these options.
    auto document = loadDocument(path, options);
    if (auto* error = std::get_if<Error>(&document))
    {
        return std::move(*error);
    }
    return std::nullopt;
}

Problems validate(std::string_view text, const LoadOptions& options)
{
    rapidjson::Document document;
    Problems problems;
    if (auto fatal = parseXmlText(text, document, problems))
    {
        // After a fatal problem there is no converted content to check, so it is the only one
        // reported.
        return {std::move(*fatal)};
    }
    // Unlike parse, this goes on after conversion problems and adds the schema's to the same list.
    for (auto& problem : allSchemaProblems(document))
    {
        problems.push_back(std::move(problem));
    }
    // Reached even when the schema check complained, so the cross-field rules may meet values here
    // that parse would have stopped before them.
    auto written = completeWithDefaults(document);
    // One problem per path: a cross-field rule adds nothing where an earlier
    // stage or rule already complained.
    for (auto& problem : checkCrossFieldRules(document, written, options))
    {
        // The list grows during the loop, so of two rule problems at one path only the first is
        // kept. Conversion and schema problems were added without this test and may share a path.
        if (!hasPath(problems, problem.path))
        {
            problems.push_back(std::move(problem));
        }
    }
    return problems;
}

Problems validateFile(const std::filesystem::path& path, const LoadOptions& options)
{
    auto text = readFile(path);
    if (auto* error = std::get_if<Error>(&text))
    {
        return {std::move(*error)};
    }
    const auto& content = std::get<std::string>(text);
    auto problems = validate(content, options);
    for (auto& problem : problems)
    {
        problem = located(std::move(problem), path, content);
    }
    return problems;
}
} // namespace manager_config
