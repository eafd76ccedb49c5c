// Registers the parse, transformation and lookup helpers (KVDB, geoip, asn) under their
// names, kinds and result-type tokens.
#include "builders/helpers/registration.hpp"

#include <tuple>

#include "builders/helpers/arithmetic.hpp"
#include "builders/helpers/arrayAppend.hpp"
#include "builders/helpers/arrayToObject.hpp"
#include "builders/helpers/clock.hpp"
#include "builders/helpers/dateConversion.hpp"
#include "builders/helpers/eventCleanup.hpp"
#include "builders/helpers/fieldEditing.hpp"
#include "builders/helpers/fieldParsers.hpp"
#include "builders/helpers/hexHash.hpp"
#include "builders/helpers/kvdb.hpp"
#include "builders/helpers/map.hpp"
#include "builders/helpers/mmdb.hpp"
#include "builders/helpers/networkFlow.hpp"
#include "builders/helpers/objectLookup.hpp"
#include "builders/helpers/protocolCodes.hpp"
#include "builders/helpers/regexExtract.hpp"
#include "builders/helpers/stringBuilding.hpp"
#include "builders/helpers/stringTransformation.hpp"
#include "builders/helpers/typeConversion.hpp"

#include <hlp/parsers/alphanumeric.hpp>
#include <hlp/parsers/between.hpp>
#include <hlp/parsers/binary.hpp>
#include <hlp/parsers/bool.hpp>
#include <hlp/parsers/date.hpp>
#include <hlp/parsers/dsv.hpp>
#include <hlp/parsers/filePath.hpp>
#include <hlp/parsers/fqdn.hpp>
#include <hlp/parsers/ip.hpp>
#include <hlp/parsers/json.hpp>
#include <hlp/parsers/kv.hpp>
#include <hlp/parsers/numeric.hpp>
#include <hlp/parsers/quoted.hpp>
#include <hlp/parsers/uri.hpp>
#include <hlp/parsers/xml.hpp>

namespace builder::builders
{
namespace
{
// Token for a JSON type such as string or number. It is broader than the STypeToken used elsewhere
// here, which names one schema type such as DATE or LONG.
schemf::Token jsonType(json::Json::Type type)
{
    return schemf::JTypeToken::create(type);
}

// Binds the case operator, so one three-argument helper fits the two-argument map builder
// signature. The operator is captured by value because the builder is called after this function
// has returned.
MapBuilder caseBuilder(StringOperator op)
{
    return [op](const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderHelperStringTransformation(args, ctx, op); };
}

// Registers the parsers as helpers. They differ only in name, schema type and parser factory, so a
// table drives one loop, and a new parser of this form needs only a new row.
void registerParseHelpers(RegistryType& registry)
{
    using schemf::Type;
    namespace parsers = hlp::parsers;
    // Each row's type must agree with what its parser produces, since it becomes the helper's
    // result token. For numeric rows the template argument also sets the width: parse_byte uses
    // signed char, so its values span -128 to 127.
    const std::tuple<const char*, Type, hlp::ParserBuilder> helpers[] = {
        {"parse_bool", Type::BOOLEAN, parsers::getBoolParser},
        {"parse_byte", Type::BYTE, parsers::getNumericParser<signed char>},
        {"parse_short", Type::SHORT, parsers::getNumericParser<short>},
        {"parse_integer", Type::INTEGER, parsers::getNumericParser<int>},
        {"parse_long", Type::LONG, parsers::getNumericParser<long>},
        {"parse_unsigned_long", Type::UNSIGNED_LONG, parsers::getNumericParser<unsigned long>},
        {"parse_float", Type::FLOAT, parsers::getNumericParser<float>},
        {"parse_half_float", Type::HALF_FLOAT, parsers::getNumericParser<utils::HalfFloat>},
        {"parse_double", Type::DOUBLE, parsers::getNumericParser<double>},
        {"parse_binary", Type::BINARY, parsers::getBinaryParser},
        {"parse_date", Type::DATE, parsers::getDateParser},
        {"parse_ip", Type::IP, parsers::getIPParser},
        {"parse_uri", Type::OBJECT, parsers::getUriParser},
        {"parse_fqdn", Type::TEXT, parsers::getFQDNParser},
        {"parse_file", Type::OBJECT, parsers::getFilePathParser},
        {"parse_json", Type::OBJECT, parsers::getJSONParser},
        {"parse_xml", Type::OBJECT, parsers::getXMLParser},
        {"parse_csv", Type::OBJECT, parsers::getCSVParser},
        {"parse_dsv", Type::OBJECT, parsers::getDSVParser},
        {"parse_kv", Type::OBJECT, parsers::getKVParser},
        {"parse_quoted", Type::TEXT, parsers::getQuotedParser},
        {"parse_between", Type::TEXT, parsers::getBetweenParser},
        {"parse_alphanumeric", Type::TEXT, parsers::getAlphanumericParser},
    };
    // The table is local, but each entry is built from the row's values during the loop, and the
    // names are string literals that outlive it.
    for (const auto& [name, type, factory] : helpers)
    {
        // The factory is wrapped by getParseHelperBuilder, which turns a text parser into a helper
        // builder, so the parsers themselves need to know nothing of the registry.
        registry.add<OpEntry>(name,
                              OpEntry {schemf::Token(schemf::STypeToken::create(type)),
                                       OpBuilder(optransform::getParseHelperBuilder(factory))});
    }
}

// Binds the merge flag, so "lookup" and "lookup_merge" share one implementation. The result is a
// transform builder because the helper also takes the target reference.
TransformBuilder lookup(bool merge)
{
    return [merge](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return opBuilderHelperGetValueGeneric(target, args, ctx, merge); };
}

// Binds the side to trim, giving the three trim helpers one implementation.
TransformBuilder trim(TrimSide side)
{
    return [side](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    { return trimBuilder(target, args, ctx, side); };
}
} // namespace

// The names given here are the ones assets use, so renaming one breaks the assets that call it. A
// helper's kind follows from its builder: a map takes arguments and context and returns a value,
// while a transform also receives the target field.
void registerTransformationHelpers(RegistryType& registry)
{
    // These tokens are made once and copied into each entry that uses them.
    const auto string = jsonType(json::Json::Type::String);
    const auto number = jsonType(json::Json::Type::Number);
    // Default-constructed token for helpers registered without a declared result type.
    const schemf::Token unchecked;
    // Takes the token and builder by value and moves them into the entry, so the shared tokens
    // above stay usable after each call. The registry is captured by reference, which is fine as
    // the lambda is not kept beyond this function.
    const auto add = [&registry](const char* name, ValToken token, OpBuilder builder) {
        registry.add<OpEntry>(name, OpEntry {std::move(token), std::move(builder)});
    };

    // Unlike the rows below, "map" gets a validator from its own module instead of a fixed token,
    // since its result type depends on the argument it is given.
    add("map", opmap::mapValidator(), MapBuilder(opmap::mapBuilder));

    // These act on the target or the event instead of producing a value of one type, so they carry
    // no result type. The explicit TransformBuilder picks the builder kind for a plain function.
    add("merge", unchecked, TransformBuilder(opBuilderHelperMerge));
    add("delete", unchecked, TransformBuilder(opBuilderHelperDeleteField));
    add("rename", unchecked, TransformBuilder(opBuilderHelperRenameField));
    add("delete_fields_with_value", unchecked, TransformBuilder(opBuilderHelperDeleteFieldsWithValue));

    add("delete_custom_fields", unchecked, TransformBuilder(opBuilderHelperEraseCustomFields));
    add("snake_case_keys", unchecked, TransformBuilder(opBuilderHelperSanitizeFields));
    add("discard_event", unchecked, TransformBuilder(opBuilderHelperDiscardEvents));

    // The flag decides what an absent reference does: false makes concat fail, true lets
    // concat_any skip it as long as another reference resolves.
    add("concat", string, opBuilderHelperStringConcat(false));
    add("concat_any", string, opBuilderHelperStringConcat(true));
    add("join", string, MapBuilder(opBuilderHelperStringFromArray));

    // The case helpers are maps that return a new string, while the trim helpers below are
    // transforms that receive the target itself.
    add("uppercase", string, caseBuilder(StringOperator::UPPER));
    add("lowercase", string, caseBuilder(StringOperator::LOWER));
    add("trim", string, trim(TrimSide::BOTH));
    add("trim_start", string, trim(TrimSide::START));
    add("trim_end", string, trim(TrimSide::END));
    add("replace", string, TransformBuilder(opBuilderHelperStringReplace));
    add("split", string, TransformBuilder(opBuilderHelperAppendSplitString));

    add("decode_hex", string, MapBuilder(opBuilderHelperStringFromHexa));
    add("hex_to_int", number, MapBuilder(opBuilderHelperHexToNumber));
    add("sha1", string, MapBuilder(opBuilderHelperHashSHA1));

    // The conversions differ in their token: to_bool declares the schema type BOOLEAN, while
    // to_int and to_string declare only a JSON type.
    add("to_int", number, MapBuilder(opBuilderHelperToInt));
    add("to_bool", schemf::STypeToken::create(schemf::Type::BOOLEAN), MapBuilder(opBuilderHelperToBool));
    add("to_string", string, MapBuilder(opBuilderHelperNumberToString));

    // One factory serves both calculators, and the flag selects the integer form when true.
    add("int_calculate", number, getOpBuilderHelperCalc(true));
    add("float_calculate", number, getOpBuilderHelperCalc(false));

    // The time helpers name exact schema types because the same moment has several forms here:
    // DATE for dates, LONG for now_epoch and DOUBLE for date_to_epoch. A token must change
    // together with the form its helper returns.
    add("now", schemf::STypeToken::create(schemf::Type::DATE), MapBuilder(opBuilderHelperGetDate));
    add("now_epoch", schemf::STypeToken::create(schemf::Type::LONG), MapBuilder(opBuilderHelperEpochTimeFromSystem));
    add("epoch_to_date", schemf::STypeToken::create(schemf::Type::DATE), MapBuilder(opBuilderHelperDateFromEpochTime));
    add("date_to_epoch", schemf::STypeToken::create(schemf::Type::DOUBLE), MapBuilder(opBuilderHelperDateToEpochTime));

    add("community_id", string, MapBuilder(opBuilderHelperNetworkCommunityId));
    add("ip_version", string, MapBuilder(opBuilderHelperIPVersionFromIPStr));

    const auto keyword = schemf::STypeToken::create(schemf::Type::KEYWORD);
    const auto object = jsonType(json::Json::Type::Object);
    // Both directions give a keyword, since the protocol number is also returned as decimal text.
    // The syslog pair returns an object with a code and a name, hence the object token.
    add("iana_protocol_name", keyword, MapBuilder(opBuilderHelperIanaProtocolNumberToName));
    add("iana_protocol_number", keyword, MapBuilder(opBuilderHelperIanaProtocolNameToNumber));
    add("syslog_facility", object, MapBuilder(opBuilderHelperSyslogExtractFacility));
    add("syslog_severity", object, MapBuilder(opBuilderHelperSyslogExtractSeverity));

    // Both use the string token although regex_extract_all returns an array. The token describes
    // the elements, which are strings.
    add("regex_extract", string, MapBuilder(opBuilderHelperRegexExtract));
    add("regex_extract_all", string, MapBuilder(opBuilderHelperRegexExtractAll));

    // The appended values may be of different types, so a base token stands in for a specific one.
    const auto anyType = std::make_shared<schemf::BaseToken>();
    // Of the two flags, the first is true for the "_unique" names and the second for the "_any"
    // names. Swapping them would exchange array_append_any and array_append_unique.
    add("array_append", anyType, optransform::getArrayAppendBuilder(false, false));
    add("array_append_any", anyType, optransform::getArrayAppendBuilder(false, true));
    add("array_append_unique", anyType, optransform::getArrayAppendBuilder(true, false));
    add("array_append_unique_any", anyType, optransform::getArrayAppendBuilder(true, true));

    add("array_to_object", object, MapBuilder(opBuilderHelperArrayObjToMapkv));
    add("array_to_object_changes", object, MapBuilder(opBuilderHelperArrayExtractKeyObj));

    // A plain lookup may return a value of whatever type the table holds, so no type is declared,
    // whereas the merging form needs an object.
    add("lookup", unchecked, lookup(false));
    add("lookup_merge", schemf::STypeToken::create(schemf::Type::OBJECT), lookup(true));

    // The parse helpers go into the same registry, so their names must not clash with those above.
    registerParseHelpers(registry);
}

// Kept apart from the other helpers because these need a manager. Each manager is handed to the
// builder factories here, so both must exist before registration.
void registerLookupHelpers(RegistryType& registry,
                           const std::shared_ptr<kvdbstore::IKVDBManager>& kvdbManager,
                           const std::shared_ptr<geo::IManager>& geoManager)
{
    const schemf::Token unchecked;
    const auto object = schemf::STypeToken::create(schemf::Type::OBJECT);
    // Accepts a plain token only, as no helper in this group brings its own validator.
    const auto add = [&registry](const char* name, schemf::Token token, OpBuilder builder) {
        registry.add<OpEntry>(name, OpEntry {std::move(token), std::move(builder)});
    };

    // The value's type depends on what the database stores under the key, so only the merging
    // variant, which needs an object, declares one.
    add("kvdb_lookup", unchecked, getOpBuilderKVDBGet(kvdbManager));
    add("kvdb_lookup_merge", object, getOpBuilderKVDBGetMerge(kvdbManager));
    add("in_kvdb", unchecked, getOpBuilderKVDBMatch(kvdbManager));
    add("not_in_kvdb", unchecked, getOpBuilderKVDBNotMatch(kvdbManager));
    add("kvdb_lookup_append", unchecked, getOpBuilderKVDBGetArray(kvdbManager));
    add("kvdb_decode_bitmask", unchecked, getOpBuilderHelperKVDBDecodeBitmask(kvdbManager));

    // Both return a group of fields about an address, so they share the object token, and both
    // read through the same geolocation manager.
    add("geoip", object, mmdb::getMMDBGeoBuilder(geoManager));
    add("asn", object, mmdb::getMMDBASNBuilder(geoManager));
}
} // namespace builder::builders
