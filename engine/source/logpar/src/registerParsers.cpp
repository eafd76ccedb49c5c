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
    const std::pair<ParserType, Factory> builders[] = {
        {ParserType::P_LONG, getNumericParser<int64_t>},
        {ParserType::P_DOUBLE, getNumericParser<double>},
        {ParserType::P_FLOAT, getNumericParser<float>},
        {ParserType::P_HALF_FLOAT, getNumericParser<utils::HalfFloat>},
        {ParserType::P_SCALED_FLOAT, getNumericParser<double>},
        {ParserType::P_BYTE, getNumericParser<int8_t>},
        {ParserType::P_UNSIGNED_LONG, getNumericParser<uint64_t>},
        {ParserType::P_INTEGER, getNumericParser<int32_t>},
        {ParserType::P_SHORT, getNumericParser<int16_t>},
        {ParserType::P_TEXT, getTextParser},
        {ParserType::P_LITERAL, getLiteralParser},
        {ParserType::P_QUOTED, getQuotedParser},
        {ParserType::P_BETWEEN, getBetweenParser},
        {ParserType::P_BINARY, getBinaryParser},
        {ParserType::P_CSV, getCSVParser},
        {ParserType::P_DSV, getDSVParser},
        {ParserType::P_JSON, getJSONParser},
        {ParserType::P_XML, getXMLParser},
        {ParserType::P_KV, getKVParser},
        {ParserType::P_BOOL, getBoolParser},
        {ParserType::P_USERAGENT, getUAParser},
        {ParserType::P_IP, getIPParser},
        {ParserType::P_DATE, static_cast<Factory>(getDateParser)},
        {ParserType::P_URI, getUriParser},
        {ParserType::P_FQDN, getFQDNParser},
        {ParserType::P_FILE, getFilePathParser},
        {ParserType::P_IGNORE, getIgnoreParser},
        {ParserType::P_ALPHANUMERIC, getAlphanumericParser},
    };
    for (const auto& [type, factory] : builders)
    {
        logpar.registerBuilder(type, factory);
    }
}
} // namespace hlp::logpar
