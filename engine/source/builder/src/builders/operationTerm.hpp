// Declares the helper term builder and its schema validation, for the entry builder.
#pragma once
#include <string>

#include <schemf/ischema.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/types.hpp"

namespace builder::builders
{
// What the entries of a stage do: compute and write fields, or test them.
enum class HelperType : int
{
    MAP = 0,
    FILTER = 1
};

// One helper call as a term named "target: helper(args)". Arguments that
// name a definition are replaced by its value, in opArgs itself.
base::FormulaPtr buildOperationTerm(const std::string& name,
                                    const Reference& targetField,
                                    OpArgs& opArgs,
                                    const BuildCtxPtr& buildCtx,
                                    HelperType type);

// Checks target and token against the schema; a map builder whose values
// the schema must see at run time is wrapped by runType.
OpBuilder applySchemaValidation(const OpBuilder& builder,
                                const Reference& targetField,
                                const schemf::Token& token,
                                const schemf::IValidator& validator);

OpBuilder runType(const OpBuilder& builder, const Reference& targetField, const schemf::ValidationResult& validation);

// The helper's term: its transform as it is, a map's value written at the
// target where the asset type may, or a filter's outcome, the event unchanged.
base::FormulaPtr helperTerm(const std::string& name,
                            OpBuilder builder,
                            const Reference& targetField,
                            const OpArgs& args,
                            const BuildCtxPtr& ctx);
} // namespace builder::builders
