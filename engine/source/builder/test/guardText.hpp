// A term's guard as text, for the guard tests.
#pragma once
#include <string>

#include <base/expression.hpp>

// A term's guard as "equals /a x", "starts with /a x", "contains /a x" or
// "first of /a xyz"; empty without one.
inline std::string guardText(const base::FormulaPtr& formula)
{
    const auto& guard = formula->getGuard();
    if (!guard)
    {
        return "";
    }
    const char* kinds[] = {"equals ", "starts with ", "contains ", "first of "};
    return kinds[static_cast<int>(guard->kind)] + guard->pointer + " " + guard->text;
}
