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

TEST(HelperRegistration, EveryHelperHasItsKind)
{
    builder::RegistryType registry;
    registerTransformationHelpers(registry);
    const std::pair<const char*, std::size_t> kinds[] = {
        {"map", 0},
        {"merge", 1},
        {"delete", 1},
        {"rename", 1},
        {"delete_fields_with_value", 1},
        {"delete_custom_fields", 1},
        {"snake_case_keys", 1},
        {"discard_event", 1},
        {"concat", 0},
        {"concat_any", 0},
        {"join", 0},
        {"uppercase", 0},
        {"lowercase", 0},
        {"trim", 1},
        {"trim_start", 1},
        {"trim_end", 1},
        {"replace", 1},
        {"split", 1},
        {"decode_hex", 0},
        {"hex_to_int", 0},
        {"sha1", 0},
        {"to_int", 0},
        {"to_bool", 0},
        {"to_string", 0},
        {"parse_kv", 1},
        {"int_calculate", 0},
        {"float_calculate", 0},
        {"now", 0},
        {"now_epoch", 0},
        {"epoch_to_date", 0},
        {"date_to_epoch", 0},
        {"community_id", 0},
        {"ip_version", 0},
        {"iana_protocol_name", 0},
        {"iana_protocol_number", 0},
        {"syslog_facility", 0},
        {"syslog_severity", 0},
        {"regex_extract", 0},
        {"regex_extract_all", 0},
        {"array_append", 1},
        {"array_append_unique_any", 1},
        {"array_to_object", 0},
        {"array_to_object_changes", 0},
        {"lookup", 1},
        {"lookup_merge", 1},
    };
    for (const auto& [name, kind] : kinds)
    {
        const auto found = registry.get<OpEntry>(name);
        ASSERT_TRUE(std::holds_alternative<OpEntry>(found)) << name;
        EXPECT_EQ(std::get<1>(std::get<OpEntry>(found)).index(), kind) << name;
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

TEST(HelperRegistration, TokensReachTheSchemaCheck)
{
    // A string into a long field, a literal into a field of another type.
    EXPECT_THROW(buildCall("num", "concat", {ref("a"), ref("b")}), std::runtime_error);
    EXPECT_THROW(buildCall("num", "map", {text("abc")}), std::runtime_error);
    EXPECT_THROW(buildCall("num", "map", {ref("str")}), std::runtime_error);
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
