// The key-value field parser.
#include <hlp/parsers/kv.hpp>

#include "fieldFuzz.hpp"

// Three separator pairs, picked by the first byte: '2' takes "=" with ",", and '3' wraps to the
// first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto parsers = fuzzhlp::build(hlp::parsers::getKVParser, {{{"=", " ", "\"", "\\"}}, {{":=", ";", "\"", "\\"}}, {{"=", ",", "'", "\\"}, {" ", ""}}});
    return fuzzhlp::run(parsers, data, size);
}
