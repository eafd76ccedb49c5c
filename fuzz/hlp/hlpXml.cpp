// The XML field parser.
#include <hlp/parsers/xml.hpp>

#include "fieldFuzz.hpp"

// Builds the parsers for three option lists once, then runs every input through the stored result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getXMLParser, {{{}}, {{"windows"}}, {{"default"}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
