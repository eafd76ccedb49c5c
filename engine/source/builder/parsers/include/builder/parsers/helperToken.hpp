// The tokens of a parsed helper call and comparison.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <builder/parsers/argument.hpp>

namespace builder::builders::parsers
{
// A parsed helper call.
struct HelperToken
{
    std::string name;
    Reference targetField;
    std::vector<std::shared_ptr<Argument>> args;
};

enum class Operator : std::int32_t
{
    EQ = 0,
    NE = 1,
    GT = 2,
    GE = 3,
    LT = 4,
    LE = 5
};

// A parsed comparison «$field op value».
struct OperationToken
{
    std::shared_ptr<Argument> field;
    Operator op;
    std::shared_ptr<Argument> value;
};
} // namespace builder::builders::parsers
