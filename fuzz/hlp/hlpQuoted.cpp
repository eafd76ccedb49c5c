// The quoted-text field parser.
#include <hlp/parsers/quoted.hpp>

#include "fieldFuzz.hpp"

// Builds the parsers once, on the first input, and hands every input to that same set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getQuotedParser, {{{}}, {{"'", "\\"}}, {{"|", "^"}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
