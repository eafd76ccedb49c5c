// Tests of the compiler's registry: parser kind names, refused configurations,
// field parser kinds, a gone schema and the shipped overrides.
#include <gtest/gtest.h>

#include <hlp/parsers/text.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>

#include "fixture.hpp"

using hlp::logpar::Logpar;
using hlp::logpar::ParserType;

namespace
{
hlp::logpar::parser::Field field(const std::string& name)
{
    return {{name}, {}, false};
}
} // namespace

TEST(LogparParserType, Names)
{
    for (int value = 0; value <= 28; ++value)
    {
        const auto type = static_cast<ParserType>(value);
        if (type != ParserType::ERROR_TYPE)
        {
            EXPECT_EQ(hlp::logpar::strToParserType(hlp::logpar::parserTypeToStr(type)), type) << value;
        }
    }
    EXPECT_EQ(hlp::logpar::parserTypeToStr(ParserType::P_USERAGENT), "useragent");
    EXPECT_EQ(hlp::logpar::parserTypeToStr(static_cast<ParserType>(29)), "error_type");
    EXPECT_EQ(hlp::logpar::parserTypeToStr(static_cast<ParserType>(-1)), "error_type");
    for (const char* name : {"error_type", "Text", "", "text "})
    {
        EXPECT_EQ(hlp::logpar::strToParserType(name), ParserType::ERROR_TYPE) << name;
    }
}

struct ConfigCase
{
    const char* config;
    const char* message;
};

class LogparConfig : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(LogparConfig, Refusals)
{
    const json::Json config(GetParam().config);
    EXPECT_EQ(thrownMessage([&] { Logpar logpar(config, fixtureSchema()); }), GetParam().message)
        << GetParam().config;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    LogparConfig,
    ::testing::Values(
        ConfigCase {R"([])", "Field parser overrides must be an object"},
        ConfigCase {R"({"fields": {}})", "Field parser overrides file must have a name"},
        ConfigCase {R"({"name": 1, "fields": {}})", "Field parser overrides file must have a name"},
        ConfigCase {R"({"name": "n"})", "Field parser overrides file must have a fields object"},
        ConfigCase {R"({"name": "n", "fields": {"nowhere": "text"}})", "Field parser override 'nowhere' not found in schema"},
        ConfigCase {R"({"name": "n", "fields": {"tags": 5}})", "Field parser override 'tags' must be a string"},
        ConfigCase {R"({"name": "n", "fields": {"tags": "error_type"}})", "Field parser override 'tags' invalid parser type 'error_type'"},
        ConfigCase {R"({"name": "n", "fields": {"tags": "Text"}})", "Field parser override 'tags' invalid parser type 'Text'"},
        ConfigCase {R"({"name": "n", "fields": {"tags": ""}})", "Field parser override 'tags' invalid parser type ''"},
        ConfigCase {R"({"name": "n", "fields": {"tags": "ip", "labels": "kv"}})", ""}));

TEST(LogparConfig, LimitsAndSchema)
{
    EXPECT_EQ(thrownMessage([] { Logpar logpar(overrides(), fixtureSchema(), 64); }), "");
    EXPECT_EQ(thrownMessage([] { Logpar logpar(overrides(), fixtureSchema(), 65); }),
              "Max group recursion 65 exceeds the limit of 64");
    EXPECT_EQ(thrownMessage([] { Logpar logpar(overrides(), nullptr); }), "Schema must not be null");
    // The limit is checked first.
    EXPECT_EQ(thrownMessage([] { Logpar logpar(json::Json("[]"), nullptr, 65); }),
              "Max group recursion 65 exceeds the limit of 64");
}

TEST(LogparRegistry, FieldParserTypes)
{
    auto schema = fixtureSchema();
    Logpar logpar(overrides(R"({"tags": "ip", "labels": "kv"})"), schema);
    EXPECT_EQ(logpar.fieldParserType(field("tags")), ParserType::P_IP);
    EXPECT_EQ(logpar.fieldParserType(field("labels")), ParserType::P_KV);
    EXPECT_EQ(logpar.fieldParserType(field("message")), ParserType::P_TEXT);
    EXPECT_EQ(logpar.fieldParserType(field("event.start")), ParserType::P_DATE);
    EXPECT_EQ(logpar.fieldParserType(field("num.count")), ParserType::P_UNSIGNED_LONG);
    EXPECT_EQ(logpar.fieldParserType(field("num.scaled")), ParserType::P_SCALED_FLOAT);
    EXPECT_EQ(thrownMessage([&] { logpar.fieldParserType(field("location")); }),
              "Parser for ECS type 'geo_point' not supported, needed for field 'location'");
    EXPECT_EQ(thrownMessage([&] { logpar.fieldParserType(field("source")); }),
              "Parser for ECS type 'object' not supported, needed for field 'source'");
}

TEST(LogparRegistry, SchemaGone)
{
    auto schema = fixtureSchema();
    Logpar logpar(overrides(R"({"tags": "ip"})"), schema);
    hlp::logpar::registerParsers(logpar);
    schema.reset();
    EXPECT_EQ(logpar.fieldParserType(field("tags")), ParserType::P_IP);
    EXPECT_EQ(thrownMessage([&] { logpar.fieldParserType(field("message")); }),
              "Logpar tried to get schema but it was not available");
    EXPECT_EQ(thrownMessage([&] { logpar.build("<~/ip>"); }), "Logpar tried to get schema but it was not available");
}

TEST(LogparRegistry, BuilderRegisteredOnce)
{
    auto schema = fixtureSchema();
    Logpar logpar(overrides(), schema);
    hlp::logpar::registerParsers(logpar);
    bool secondCalled = false;
    EXPECT_EQ(thrownMessage(
                  [&]
                  {
                      logpar.registerBuilder(ParserType::P_TEXT,
                                             [&](const hlp::Params& params)
                                             {
                                                 secondCalled = true;
                                                 return hlp::parsers::getTextParser(params);
                                             });
                  }),
              "Parser type 'text' already registered");
    logpar.build("<message>");
    EXPECT_FALSE(secondCalled);

    // Every type but ERROR_TYPE has a builder.
    for (int value = 0; value <= 28; ++value)
    {
        const auto type = static_cast<ParserType>(value);
        const auto message = thrownMessage([&] { logpar.registerBuilder(type, hlp::parsers::getTextParser); });
        EXPECT_EQ(message.empty(), type == ParserType::ERROR_TYPE) << value << ": " << message;
    }
}

TEST(LogparRegistry, ShippedDocumentsStartTheCompiler)
{
    auto schema = loadSchema(KELTO_TEST_DATA_DIR "/../../../schemf/data/engine-schema.json");
    Logpar logpar(readJsonFile(KELTO_TEST_DATA_DIR "/../../data/kelto-logpar-overrides.json"), schema);
    hlp::logpar::registerParsers(logpar);
    EXPECT_NO_THROW(logpar.build("<@timestamp/%FT%TZ> <source.ip>:<source.port> <event.original>"));
}
