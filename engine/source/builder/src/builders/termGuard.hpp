// Declares the term guards the operation term attaches to filter terms.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/expression.hpp>

#include "builders/operationTerm.hpp"
#include "builders/types.hpp"

namespace builder::builders
{
// What the event must hold for a filter term to succeed, where the helper and
// its literal argument tell: the backend passes over the terms whose guards
// fail. Null when nothing is known; a guard may be looser than its filter,
// never stricter.
std::shared_ptr<const base::TermGuard>
helperGuard(const std::string& name, const Reference& targetField, const OpArgs& opArgs, HelperType type);

// A literal every text an RE2 expression matches somewhere holds: a prefix of
// the text when `anchored`, else somewhere in it. Empty when none is certain.
struct RequiredLiteral
{
    std::string text;
    bool anchored {false};
};
RequiredLiteral requiredLiteral(std::string_view pattern);
} // namespace builder::builders
