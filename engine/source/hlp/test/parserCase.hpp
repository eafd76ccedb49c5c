// One row of the parser tables of the field parser tests: options, input and expected run.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "runParser.hpp"

namespace hlptest
{
// One row of a parser table: the factory's options, the input and what the run gives.
struct ParserCase
{
    std::vector<std::string> options;
    std::string input;
    Run expected;
};

inline void PrintTo(const ParserCase& c, std::ostream* os)
{
    *os << "'" << c.input << "'";
}
} // namespace hlptest
