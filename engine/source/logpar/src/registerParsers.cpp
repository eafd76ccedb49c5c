// Registers the factory and first bytes of every field parser kind with the compiler.
#include <logpar/registerParsers.hpp>

#include <cstdint>

#include <hlp/parsers/alphanumeric.hpp>
#include <hlp/parsers/between.hpp>
#include <hlp/parsers/binary.hpp>
#include <hlp/parsers/bool.hpp>
#include <hlp/parsers/date.hpp>
#include <hlp/parsers/dsv.hpp>
#include <hlp/parsers/filePath.hpp>
#include <hlp/parsers/fqdn.hpp>
#include <hlp/parsers/ignore.hpp>
#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/json.hpp>
#include <hlp/parsers/kv.hpp>
#include <hlp/parsers/literal.hpp>
#include <hlp/parsers/numeric.hpp>
#include <hlp/parsers/quoted.hpp>
#include <hlp/parsers/text.hpp>
#include <hlp/parsers/uri.hpp>
#include <hlp/parsers/useragent.hpp>
#include <hlp/parsers/xml.hpp>

namespace hlp::logpar
{
void registerParsers(Logpar& logpar)
{
    using namespace hlp::parsers;
    using Factory = hlp::parser::Parser (*)(const hlp::Params&);
    struct Kind
    {
        ParserType type;
        Factory factory;
        hlp::FirstBytes firstBytes;
    };
    const Kind builders[] = {
        {ParserType::P_LONG, getNumericParser<int64_t>, numericFirstBytes},
        {ParserType::P_DOUBLE, getNumericParser<double>, numericFirstBytes},
        {ParserType::P_FLOAT, getNumericParser<float>, numericFirstBytes},
        {ParserType::P_HALF_FLOAT, getNumericParser<utils::HalfFloat>, numericFirstBytes},
        {ParserType::P_SCALED_FLOAT, getNumericParser<double>, numericFirstBytes},
        {ParserType::P_BYTE, getNumericParser<int8_t>, numericFirstBytes},
        {ParserType::P_UNSIGNED_LONG, getNumericParser<uint64_t>, numericFirstBytes},
        {ParserType::P_INTEGER, getNumericParser<int32_t>, numericFirstBytes},
        {ParserType::P_SHORT, getNumericParser<int16_t>, numericFirstBytes},
        {ParserType::P_TEXT, getTextParser, nullptr},
        {ParserType::P_LITERAL, getLiteralParser, nullptr},
        {ParserType::P_QUOTED, getQuotedParser, quotedFirstBytes},
        {ParserType::P_BETWEEN, getBetweenParser, nullptr},
        {ParserType::P_BINARY, getBinaryParser, nullptr},
        {ParserType::P_CSV, getCSVParser, nullptr},
        {ParserType::P_DSV, getDSVParser, nullptr},
        {ParserType::P_JSON, getJSONParser, nullptr},
        {ParserType::P_XML, getXMLParser, nullptr},
        {ParserType::P_KV, getKVParser, nullptr},
        {ParserType::P_BOOL, getBoolParser, boolFirstBytes},
        {ParserType::P_USERAGENT, getUAParser, nullptr},
        {ParserType::P_IP, getIPParser, ipFirstBytes},
        {ParserType::P_DATE, static_cast<Factory>(getDateParser), nullptr},
        {ParserType::P_URI, getUriParser, nullptr},
        {ParserType::P_FQDN, getFQDNParser, nullptr},
        {ParserType::P_FILE, getFilePathParser, nullptr},
        {ParserType::P_IGNORE, getIgnoreParser, nullptr},
        {ParserType::P_ALPHANUMERIC, getAlphanumericParser, nullptr},
    };
    for (const auto& [type, factory, firstBytes] : builders)
    {
        logpar.registerBuilder(type, factory, firstBytes);
    }
}
} // namespace hlp::logpar
