// Tests of the helper registration: each helper's kind and token, and calls through the
// operation term.
#include <gtest/gtest.h>

#include "builders/helpers/registration.hpp"
#include "builders/operationTerm.hpp"
#include "helperFixture.hpp"
#include "run.hpp"

using namespace helpertest;

namespace
{
// One helper call of a map stage, as an asset writes it, through the registry.
base::FormulaPtr buildCall(const std::string& target, const std::string& helper, OpArgs args)
{
    HelperFixture fixture;
    auto registry = std::make_shared<builder::RegistryType>();
    registerTransformationHelpers(*registry);
    fixture.ctx->setRegistry(registry);
    return buildOperationTerm(helper, Reference(target), args, fixture.ctx, HelperType::MAP);
}
} // namespace

// The result token as text: "schema <type>", "json <type>", "any", "dynamic" or "unchecked".
std::string tokenText(const ValToken& token)
{
    if (std::holds_alternative<DynValToken>(token))
    {
        return "dynamic";
    }
    const auto& fixed = std::get<schemf::Token>(token);
    if (!fixed)
    {
        return "unchecked";
    }
    if (fixed->isSType())
    {
        return std::string("schema ").append(schemf::typeToStr(std::static_pointer_cast<schemf::STypeToken>(fixed)->type()));
    }
    if (fixed->isJType())
    {
        return std::string("json ") + json::typeToString(std::static_pointer_cast<schemf::JTypeToken>(fixed)->type());
    }
    return fixed->isValue() ? "value" : "any";
}

TEST(HelperRegistration, EveryHelperHasItsKindAndToken)
{
    builder::RegistryType registry;
    registerTransformationHelpers(registry);
    constexpr std::size_t MAP = 0;
    constexpr std::size_t TRANSFORM = 1;
    const std::tuple<const char*, std::size_t, const char*> helpers[] = {
        {"map", MAP, "dynamic"},
        {"merge", TRANSFORM, "unchecked"},
        {"delete", TRANSFORM, "unchecked"},
        {"rename", TRANSFORM, "unchecked"},
        {"delete_fields_with_value", TRANSFORM, "unchecked"},
        {"delete_custom_fields", TRANSFORM, "unchecked"},
        {"snake_case_keys", TRANSFORM, "unchecked"},
        {"discard_event", TRANSFORM, "unchecked"},
        {"concat", MAP, "json string"},
        {"concat_any", MAP, "json string"},
        {"join", MAP, "json string"},
        {"uppercase", MAP, "json string"},
        {"lowercase", MAP, "json string"},
        {"trim", TRANSFORM, "json string"},
        {"trim_start", TRANSFORM, "json string"},
        {"trim_end", TRANSFORM, "json string"},
        {"replace", TRANSFORM, "json string"},
        {"split", TRANSFORM, "json string"},
        {"decode_hex", MAP, "json string"},
        {"hex_to_int", MAP, "json number"},
        {"sha1", MAP, "json string"},
        {"to_int", MAP, "json number"},
        {"to_bool", MAP, "schema boolean"},
        {"to_string", MAP, "json string"},
        {"int_calculate", MAP, "json number"},
        {"float_calculate", MAP, "json number"},
        {"now", MAP, "schema date"},
        {"now_epoch", MAP, "schema long"},
        {"epoch_to_date", MAP, "schema date"},
        {"date_to_epoch", MAP, "schema double"},
        {"community_id", MAP, "json string"},
        {"ip_version", MAP, "json string"},
        {"iana_protocol_name", MAP, "schema keyword"},
        {"iana_protocol_number", MAP, "schema keyword"},
        {"syslog_facility", MAP, "json object"},
        {"syslog_severity", MAP, "json object"},
        {"regex_extract", MAP, "json string"},
        {"regex_extract_all", MAP, "json string"},
        {"array_append", TRANSFORM, "any"},
        {"array_append_any", TRANSFORM, "any"},
        {"array_append_unique", TRANSFORM, "any"},
        {"array_append_unique_any", TRANSFORM, "any"},
        {"array_to_object", MAP, "json object"},
        {"array_to_object_changes", MAP, "json object"},
        {"lookup", TRANSFORM, "unchecked"},
        {"lookup_merge", TRANSFORM, "schema object"},
        {"parse_bool", TRANSFORM, "schema boolean"},
        {"parse_byte", TRANSFORM, "schema byte"},
        {"parse_short", TRANSFORM, "schema short"},
        {"parse_integer", TRANSFORM, "schema integer"},
        {"parse_long", TRANSFORM, "schema long"},
        {"parse_unsigned_long", TRANSFORM, "schema unsigned_long"},
        {"parse_float", TRANSFORM, "schema float"},
        {"parse_half_float", TRANSFORM, "schema half_float"},
        {"parse_double", TRANSFORM, "schema double"},
        {"parse_binary", TRANSFORM, "schema binary"},
        {"parse_date", TRANSFORM, "schema date"},
        {"parse_ip", TRANSFORM, "schema ip"},
        {"parse_uri", TRANSFORM, "schema object"},
        {"parse_fqdn", TRANSFORM, "schema text"},
        {"parse_file", TRANSFORM, "schema object"},
        {"parse_json", TRANSFORM, "schema object"},
        {"parse_xml", TRANSFORM, "schema object"},
        {"parse_csv", TRANSFORM, "schema object"},
        {"parse_dsv", TRANSFORM, "schema object"},
        {"parse_kv", TRANSFORM, "schema object"},
        {"parse_quoted", TRANSFORM, "schema text"},
        {"parse_between", TRANSFORM, "schema text"},
        {"parse_alphanumeric", TRANSFORM, "schema text"},
    };
    for (const auto& [name, kind, token] : helpers)
    {
        const auto found = registry.get<OpEntry>(name);
        ASSERT_TRUE(std::holds_alternative<OpEntry>(found)) << name;
        const auto& [valToken, builder] = std::get<OpEntry>(found);
        EXPECT_EQ(builder.index(), kind) << name;
        EXPECT_EQ(tokenText(valToken), token) << name;
    }
}

TEST(HelperRegistration, CallsRunThroughTheOperationTerm)
{
    // Targets are schema or temporary fields, as the schema check wants.
    Runner runner(R"({"str": " Hello ", "_h": "48690A"})");
    EXPECT_TRUE(runner(buildCall("str", "trim", {})));
    EXPECT_TRUE(runner(buildCall("_up", "uppercase", {ref("str")})));
    EXPECT_TRUE(runner(buildCall("_lit", "map", {text("literal")})));
    EXPECT_TRUE(runner(buildCall("_d", "decode_hex", {ref("_h")})));
    EXPECT_TRUE(runner(buildCall("num", "hex_to_int", {ref("_h")})));
    EXPECT_TRUE(runner(buildCall("flag", "parse_bool", {ref("_b")})) == false);
    EXPECT_EQ(runner.str(), compact(R"({"str": "Hello", "_h": "48690A", "_up": "HELLO", "_lit": "literal",
                                       "_d": "Hi\n", "num": 4745482})"));
}

TEST(HelperRegistration, TargetsTheDocumentRefusesFailTheOperation)
{
    // An index far past an array's end would be padded with nulls: gigabytes per event.
    for (const char* target : {"_a.4294967294", "_a.300000000", "_l.2"})
    {
        Runner runner(R"({"_l": [0]})");
        EXPECT_FALSE(runner(buildCall(target, "map", {text("x")}))) << target;
        ASSERT_EQ(runner.traces.size(), 1U);
        EXPECT_EQ(runner.traces[0].rfind(std::string(target) + ": map(\"x\") -> Failure: Array index ", 0), 0U)
            << runner.traces[0];
        EXPECT_EQ(runner.str(), R"({"_l":[0]})");
    }
    Runner runner(R"({"_l": [0]})");
    EXPECT_TRUE(runner(buildCall("_l.1", "map", {text("x")})));
    EXPECT_EQ(runner.str(), R"({"_l":[0,"x"]})");
}

TEST(HelperRegistration, TokensReachTheSchemaCheck)
{
    // A string into a long field, a literal into a field of another type.
    const std::tuple<const char*, const char*, OpArgs> refused[] = {
        {"concat",
         "Failed to build operation 'num: concat($a, $b)': Operation expects a JSON type 'string', but field 'num' "
         "does not accept it. Accepted types: [number]",
         {ref("a"), ref("b")}},
        {"map",
         "Failed to build operation 'num: map(\"abc\")': Field 'num' of type 'long' value validation failed: Value "
         "is not a long",
         {text("abc")}},
        {"map",
         "Failed to build operation 'num: map($str)': Operation expects schema type 'keyword', but field 'num' is of "
         "incompatible schema type 'long'",
         {ref("str")}},
        {"epoch_to_date",
         "Failed to build operation 'num: epoch_to_date($n)': Operation expects schema type 'date', but field 'num' "
         "is of incompatible schema type 'long'",
         {ref("n")}},
        {"ip_version",
         "Failed to build operation 'num: ip_version($a)': Operation expects a JSON type 'string', but field 'num' "
         "does not accept it. Accepted types: [number]",
         {ref("a")}},
        {"parse_bool",
         "Failed to build operation 'num: parse_bool($a)': Operation expects schema type 'boolean', but field 'num' "
         "is of incompatible schema type 'long'",
         {ref("a")}},
    };
    for (const auto& [helper, message, args] : refused)
    {
        try
        {
            buildCall("num", helper, args);
            ADD_FAILURE() << helper << " built";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), message) << helper;
        }
    }
    EXPECT_NO_THROW(buildCall("num", "map", {val("5")}));
    EXPECT_NO_THROW(buildCall("num", "hex_to_int", {ref("h")}));
    EXPECT_NO_THROW(buildCall("num", "map", {ref("custom")}));
}

namespace
{
// What a registry entry's token says of the target: nothing checked, a plain
// token, a JSON type, a schema type, or computed from the arguments.
std::string tokenOf(const ValToken& token)
{
    if (std::holds_alternative<DynValToken>(token))
    {
        return "computed";
    }
    const auto& fixed = std::get<schemf::Token>(token);
    if (fixed == nullptr)
    {
        return "none";
    }
    if (const auto jtype = std::dynamic_pointer_cast<schemf::JTypeToken>(fixed))
    {
        return json::typeToString(jtype->type());
    }
    if (const auto stype = std::dynamic_pointer_cast<schemf::STypeToken>(fixed))
    {
        return "schema " + std::string(schemf::typeToStr(stype->type()));
    }
    return fixed->isValue() ? "value" : "plain";
}
} // namespace

TEST(HelperRegistration, EveryFilterHelperAndItsToken)
{
    builder::RegistryType registry;
    registerFilterHelpers(registry);
    std::vector<std::pair<std::string, std::string>> tokens = {
        {"filter", "computed"},
        {"exists", "none"},
        {"not_exists", "none"},
        {"array_length_eq", "plain"},
        {"array_contains_all", "plain"},
        {"array_contains_any", "plain"},
        {"array_contains_none", "plain"},
        {"starts_with", "string"},
        {"contains", "string"},
        {"ends_with", "string"},
        {"one_of", "none"},
        {"is_key_of", "string"},
        {"has_only_keys", "object"},
        {"has_any_bit", "none"},
        {"is_public_ip", "schema ip"},
        {"is_ipv4", "schema ip"},
        {"is_ipv6", "schema ip"},
        {"in_cidr", "schema ip"},
        {"regex_match", "string"},
        {"regex_not_match", "string"},
        {"index_unclassified_events", "plain"},
    };
    for (const auto* kind : {"array", "boolean", "null", "number", "object", "string"})
    {
        tokens.emplace_back(std::string("is_") + kind, "none");
        tokens.emplace_back(std::string("is_not_") + kind, "none");
    }
    for (const auto* op : {"eq", "ne", "gt", "gte", "lt", "lte"})
    {
        tokens.emplace_back(std::string("number_") + op, "number");
        tokens.emplace_back(std::string("string_") + op, "string");
    }
    for (const auto& [name, token] : tokens)
    {
        const auto found = registry.get<OpEntry>(name);
        ASSERT_TRUE(std::holds_alternative<OpEntry>(found)) << name;
        const auto& [valToken, builder] = std::get<OpEntry>(found);
        EXPECT_TRUE(std::holds_alternative<FilterBuilder>(builder)) << name;
        EXPECT_EQ(tokenOf(valToken), token) << name;
    }
}
