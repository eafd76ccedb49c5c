#pragma once
#include <string>

#include <base/expression.hpp>

// A term's guard as "equals /a x" or "starts with /a x"; empty without one.
inline std::string guardText(const base::FormulaPtr& formula)
{
    const auto& guard = formula->getGuard();
    if (!guard)
    {
        return "";
    }
    return (guard->kind == base::TermGuard::Kind::EQUALS ? "equals " : "starts with ") + guard->pointer + " "
           + guard->text;
}
