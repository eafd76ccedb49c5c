// The file path field parser.
#include <hlp/parsers/filePath.hpp>

#include "fieldFuzz.hpp"

// Byte '0' picks the set-up with the default end token, '1' the one adding a space.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getFilePathParser, {{{}}, {{}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
