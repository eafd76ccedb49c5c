// Schema::validate, which walks a document and gives its report and first failure.
#include <kconf_validator/validator.hpp>

#include "compiledSchema.hpp"
#include "walker.hpp"

namespace kconf_validator
{
// Compiles a JSON schema once into a CompiledSchema it owns, then checks documents against it; a
// validate call builds its own Walker, which writes errors straight into the result's report.
Schema::Schema(const rapidjson::Value& schema)
    : m_compiled(std::make_unique<const CompiledSchema>(schema))
{
}

Schema::~Schema() = default;
Schema::Schema(Schema&&) noexcept = default;
Schema& Schema::operator=(Schema&&) noexcept = default;

Result Schema::validate(const rapidjson::Value& document, Mode mode) const
{
    Result result;
    Walker walker(*m_compiled, mode, result.report, "");
    result.valid = walker.walk(document, m_compiled->root());
    // On success the keyword and both pointers stay as Result initialises them.
    if (!result.valid)
    {
        const auto& first = walker.firstFailure();
        result.keyword = first.keyword;
        result.documentPointer = first.documentPointer;
        result.schemaPointer = first.schemaPointer;
    }
    return result;
}
} // namespace kconf_validator
