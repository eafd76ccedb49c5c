// An expression's shape as indented text, for the policy tests.
#pragma once
#include <algorithm>
#include <string>

#include <base/expression.hpp>

// Kinds and names of an expression, one node a line, indented by depth; an
// asset's own expression (named type/name/version) is shown as one line.
inline void appendShape(const base::FormulaPtr& formula, int depth, std::string& out)
{
    out += std::string(2 * depth, ' ') + formula->getTypeName() + " " + formula->getName() + "\n";
    const auto name = formula->getName();
    const bool asset = (name.starts_with("decoder/") || name.starts_with("filter/") || name.starts_with("output/"))
                       && std::count(name.begin(), name.end(), '/') == 2;
    if (formula->isOperation() && !asset)
    {
        for (const auto& operand : formula->getPtr<base::Operation>()->getOperands())
        {
            appendShape(operand, depth + 1, out);
        }
    }
}

inline std::string shapeOf(const base::FormulaPtr& formula)
{
    std::string out;
    appendShape(formula, 0, out);
    return out;
}
