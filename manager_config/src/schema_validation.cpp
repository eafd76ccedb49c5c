// firstSchemaProblem and allSchemaProblems over the compiled configuration schema.
#include <kconf_validator/validator.hpp>

#include "schema.hpp"
#include "schema_problems.hpp"

namespace manager_config
{
// Validates documents against one schema in two modes. Both entry points get it from
// compiledSchema, whose local static is built on the first call and then shared for the rest of
// the run. Stopping at the first failure yields at most one Error, while continuing on errors
// hands the whole report to orderedProblems.
const kconf_validator::Schema& compiledSchema()
{
    static const kconf_validator::Schema schema(schemaDocument());
    return schema;
}

std::optional<Error> firstSchemaProblem(const rapidjson::Value& document)
{
    auto result = compiledSchema().validate(document, kconf_validator::Mode::FirstFailure);
    if (result.valid)
    {
        return std::nullopt;
    }
    const auto& report = result.report;
    if (report.IsObject() && !report.ObjectEmpty())
    {
        const auto& first = *report.MemberBegin();
        return Error {result.documentPointer,
                      problemMessage({first.name.GetString(), first.name.GetStringLength()},
                                     &first.value,
                                     result.schemaPointer)};
    }
    // Without a report there is no detail to pass, so the message rests on the keyword, or on
    // "schema" when that is empty too.
    auto keyword = result.keyword.empty() ? std::string("schema") : result.keyword;
    return Error {result.documentPointer, problemMessage(keyword, nullptr, result.schemaPointer)};
}

Problems allSchemaProblems(const rapidjson::Value& document)
{
    auto result = compiledSchema().validate(document, kconf_validator::Mode::ContinueOnErrors);
    return orderedProblems(result.report, document);
}
} // namespace manager_config
