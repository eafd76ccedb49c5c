// The parameters a field parser's factory gets from the log pattern: label, target field,
// end tokens and options.
#pragma once
#include <string>
#include <vector>

namespace hlp
{
// What a factory gets for one field of a parse pattern.
struct Params
{
    // Display label; a failed result carries it as its trace.
    std::string name;
    // JSON pointer of the field to write; empty: match but write nothing.
    std::string targetField;
    // Texts that may follow the field; an empty text stands for the end of the input.
    std::vector<std::string> endTokens;
    // The field's arguments, in order.
    std::vector<std::string> options;
};
} // namespace hlp
