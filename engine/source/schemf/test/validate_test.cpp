// Tests of schema validation: targets, JSON type and schema type tokens, runtime checks,
// values and accepted JSON types.
#include <gtest/gtest.h>

#include <schemf/schema.hpp>

#include "fixture.hpp"

using schemf::Type;
using JType = json::Json::Type;

namespace
{
// "" for success without a runtime check, "+" for success with one, else the error.
std::string outcome(const schemf::ValidateResult& result)
{
    // The result holds either an error or a ValidationResult, so once the error is ruled out the
    // std::get below cannot throw.
    if (const auto* error = std::get_if<base::Error>(&result))
    {
        return error->message;
    }
    return std::get<schemf::ValidationResult>(result).needsRuntimeValidation() ? "+" : "";
}

// The reference leads into result, so keep result in a variable for as long as the validator is
// used. On a result that holds an error, std::get throws, which is why some tests assert the
// outcome first.
const schemf::ValueValidator& runtimeOf(const schemf::ValidateResult& result)
{
    return std::get<schemf::ValidationResult>(result).getValidator();
}

// The value is JSON text, so a string needs its own quotes, as in R"("yesterday")".
std::string refusal(const schemf::ValueValidator& validator, const char* value)
{
    const auto error = validator(json::Json(value));
    return error ? error->message : "";
}

class SchemaValidate : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so the schema is loaded anew and no
    // test sees changes made by another.
    std::shared_ptr<schemf::Schema> schema = fixtureSchema();
};
} // namespace

TEST_F(SchemaValidate, Targets)
{
    // Gives the target kind as its number, or the error message, so that one string comparison
    // covers both. The numbers follow the order of the TargetKind enumerators: reordering them
    // breaks the expectations below.
    const auto kind = [&](const char* path) -> std::string
    {
        auto result = schema->validateTarget(path);
        if (const auto* error = std::get_if<base::Error>(&result))
        {
            return error->message;
        }
        return std::to_string(static_cast<int>(std::get<schemf::TargetKind>(result)));
    };
    EXPECT_EQ(kind("_tmp.x"), "1");
    EXPECT_EQ(kind(""), "1");
    // A leading '_' does not by itself make a field temporary: this path gets the same kind as the
    // schema fields source.ip and tags.3, not that of _tmp.x.
    EXPECT_EQ(kind("_reserved"), "0");
    EXPECT_EQ(kind("source.ip"), "0");
    EXPECT_EQ(kind("tags.3"), "0");
    EXPECT_EQ(kind("x.y"),
              "Field 'x.y' is not defined in KCS schema and is not a temporary field (root must start with '_')");

    // A temporary field has no schema type to compare with, so any token or value passes and no
    // runtime check is left behind.
    EXPECT_EQ(outcome(schema->validate("_tmp.x", schemf::STypeToken::create(Type::IP))), "");
    EXPECT_EQ(outcome(schema->validate("_tmp.x", json::Json("\"anything\""))), "");
    EXPECT_EQ(outcome(schema->validate("x.y", json::Json("1"))),
              "Field 'x.y' is not defined in KCS schema and is not a temporary field (root must start with '_')");
}

TEST_F(SchemaValidate, NoTokenCarriesTheRuntimeValidator)
{
    // An empty token tells nothing about the value to come, so the check is put off: the result
    // carries the validator of the field itself.
    auto result = schema->validate("num.byte", schemf::Token {});
    // Stops the test on failure, because runtimeOf would throw if the result held an error.
    ASSERT_EQ(outcome(result), "+");
    // The runtime validator goes through arrays element by element: 1 fits a byte, 300 exceeds 127
    // and is refused.
    EXPECT_EQ(refusal(runtimeOf(result), "[1, 300]"), "Value not in range for byte");
    // A plain BaseToken says as little as a null one and must lead to the same outcome.
    EXPECT_EQ(outcome(schema->validate("num.byte", std::make_shared<schemf::BaseToken>())), "+");
}

TEST_F(SchemaValidate, JsonTypeTokens)
{
    // Knowing only the JSON type leaves the content open, so a match still asks for a runtime
    // check.
    EXPECT_EQ(outcome(schema->validate("tags", schemf::JTypeToken::create(JType::String))), "+");
    // The accepted types describe one value, so 'array' is refused as a token even though the
    // validators of such fields accept arrays of values.
    EXPECT_EQ(outcome(schema->validate("tags", schemf::JTypeToken::create(JType::Array))),
              "Operation expects a JSON type 'array', but field 'tags' does not accept it. Accepted types: [string]");
    EXPECT_EQ(outcome(schema->validate("source.geo.location", schemf::JTypeToken::create(JType::Number))),
              "Operation expects a JSON type 'number', but field 'source.geo.location' does not accept it. Accepted "
              "types: [string, object]");
    EXPECT_EQ(outcome(schema->validate("vector", schemf::JTypeToken::create(JType::Null))),
              "Operation expects a JSON type 'null', but field 'vector' does not accept it. Accepted types: [unknown]");

    auto geo = schema->validate("source.geo.location", schemf::JTypeToken::create(JType::String));
    ASSERT_EQ(outcome(geo), "+");
    // geo_point checks arrays itself: [lon, lat] is one point, not two values.
    EXPECT_EQ(refusal(runtimeOf(geo), "[-3.5, 40.2]"), "");
}

struct STypeCase
{
    const char* field;
    // The type that the operation produces; field names the target that has to take it.
    Type token;
    const char* expected;
};

// Takes the parameter through WithParamInterface because SchemaValidate already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SchemaTypeTokens : public SchemaValidate, public ::testing::WithParamInterface<STypeCase>
{
};

TEST_P(SchemaTypeTokens, Compatibility)
{
    const auto& c = GetParam();
    EXPECT_EQ(outcome(schema->validate(c.field, schemf::STypeToken::create(c.token))), c.expected)
        << c.field << " <- " << schemf::typeToStr(c.token);
}

// Three outcomes are covered. No check is needed when every value of the token type fits the
// field, as with short into long or half_float into double. A check is left for runtime when only
// some values fit: an integer may be 5 or 300, and a byte field takes only the first; likewise a
// keyword may or may not be a date. Types that are not compatible, such as long into keyword, are
// refused at once. The direction matters: byte into short needs no check, long into short does.
INSTANTIATE_TEST_SUITE_P(
    Table,
    SchemaTypeTokens,
    ::testing::Values(STypeCase {"num.byte", Type::INTEGER, "+"},
                      STypeCase {"num.byte", Type::BYTE, ""},
                      STypeCase {"num.long", Type::SHORT, ""},
                      STypeCase {"num.long",
                                 Type::UNSIGNED_LONG,
                                 "Operation expects schema type 'unsigned_long', but field 'num.long' is of "
                                 "incompatible schema type 'long'"},
                      STypeCase {"num.short", Type::BYTE, ""},
                      STypeCase {"num.short", Type::LONG, "+"},
                      STypeCase {"num.float", Type::DOUBLE, "+"},
                      STypeCase {"num.double", Type::HALF_FLOAT, ""},
                      STypeCase {"num.half_float", Type::SCALED_FLOAT, "+"},
                      STypeCase {"event.start", Type::KEYWORD, "+"},
                      STypeCase {"event.start", Type::DATE_NANOS, "+"},
                      STypeCase {"tags", Type::IP, ""},
                      STypeCase {"message", Type::DATE, ""},
                      STypeCase {"source.ip", Type::WILDCARD, "+"},
                      STypeCase {"payload", Type::TEXT, "+"},
                      STypeCase {"source.ip",
                                 Type::CONSTANT_KEYWORD,
                                 "Operation expects schema type 'constant_keyword', but field 'source.ip' is of "
                                 "incompatible schema type 'ip'"},
                      STypeCase {"tags",
                                 Type::LONG,
                                 "Operation expects schema type 'long', but field 'tags' is of incompatible schema "
                                 "type 'keyword'"}));

// The "+" in the table only says that a check exists. Here the check is run, to show that it
// applies the rule of the target field and not that of the token: 300 is a good integer and
// "yesterday" a good keyword, yet both are refused.
TEST_F(SchemaValidate, TypeTokenRuntimeChecks)
{
    auto byteFromInteger = schema->validate("num.byte", schemf::STypeToken::create(Type::INTEGER));
    EXPECT_EQ(refusal(runtimeOf(byteFromInteger), "300"), "Value not in range for byte");
    auto dateFromKeyword = schema->validate("event.start", schemf::STypeToken::create(Type::KEYWORD));
    EXPECT_EQ(refusal(runtimeOf(dateFromKeyword), R"("2024-01-31T10:00:00Z")"), "");
    EXPECT_EQ(refusal(runtimeOf(dateFromKeyword), R"("yesterday")"), "Invalid date");
}

struct ValueCase
{
    const char* field;
    const char* value;
    // Either "" or the full error. The "+" does not occur in this table, because a known value is
    // checked on the spot and leaves nothing for runtime.
    const char* expected;
};

class SchemaValues : public SchemaValidate, public ::testing::WithParamInterface<ValueCase>
{
};

// A value can be passed directly or wrapped in a ValueToken. Both ways must give the same outcome,
// so a change to one overload that misses the other fails here.
TEST_P(SchemaValues, TokenAndValueAgree)
{
    const auto& c = GetParam();
    const json::Json value(c.value);
    EXPECT_EQ(outcome(schema->validate(c.field, value)), c.expected) << c.field << " = " << c.value;
    EXPECT_EQ(outcome(schema->validate(c.field, schemf::ValueToken::create(value))), c.expected);
}

// Each error names the field, its type and the reason given by the validator. An array fails on
// one bad element, as 300 does in [1, 2, 300], while an empty one has nothing to refuse. null
// passes even for vector, whose validator refuses any other value. The form of a number counts:
// 5.0 is no integer and 5 is no float. The long and unsigned_long rows use the ends of the 64-bit
// ranges. The same 1969 date is refused by event.created, a date_nanos, and accepted by
// event.start, a date.
INSTANTIATE_TEST_SUITE_P(
    Table,
    SchemaValues,
    ::testing::Values(
        ValueCase {"num.byte", "127", ""},
        ValueCase {"num.byte", "128", "Field 'num.byte' of type 'byte' value validation failed: Value not in range for byte"},
        ValueCase {"num.byte",
                   "[1, 2, 300]",
                   "Field 'num.byte' of type 'byte' value validation failed: Value not in range for byte"},
        ValueCase {"num.byte", "[]", ""},
        ValueCase {"num.byte", "null", ""},
        ValueCase {"vector", "null", ""},
        ValueCase {"vector", "[0.5]", "Field 'vector' of type 'knn_vector' value validation failed: Incompatible type"},
        ValueCase {"num.integer", "5.0", "Field 'num.integer' of type 'integer' value validation failed: Value is not an integer"},
        ValueCase {"num.float", "5", "Field 'num.float' of type 'float' value validation failed: Value is not a float"},
        ValueCase {"num.float", "5.5", ""},
        ValueCase {"num.long", "-9223372036854775808", ""},
        ValueCase {"num.unsigned_long", "18446744073709551615", ""},
        ValueCase {"num.unsigned_long", "-1", "Field 'num.unsigned_long' of type 'unsigned_long' value validation failed: Value is not an unsigned long"},
        ValueCase {"tags.2", R"("x")", ""},
        ValueCase {"tags", R"(["a", 1])", "Field 'tags' of type 'keyword' value validation failed: Value is not a string"},
        ValueCase {"source.ip", R"("::1")", ""},
        ValueCase {"source.ip", R"("10.0.0.1/24")", "Field 'source.ip' of type 'ip' value validation failed: Invalid IP"},
        ValueCase {"source.geo.location", R"([-3.5, 40.2])", ""},
        ValueCase {"source.geo.location",
                   R"([-3, 40])",
                   "Field 'source.geo.location' of type 'geo_point' value validation failed: Invalid geo_point array: "
                   "each element must be a valid geo_point (object or string format)"},
        ValueCase {"event.created",
                   R"("1969-12-31T23:59:59Z")",
                   "Field 'event.created' of type 'date_nanos' value validation failed: Date out of the date_nanos "
                   "range [1970-01-01T00:00:00Z, 2262-04-11T23:47:16.854775807Z]"},
        ValueCase {"event.start", R"("1969-12-31T23:59:59Z")", ""},
        ValueCase {"doc", R"({"name": "n"})", ""},
        ValueCase {"doc", R"("n")", "Field 'doc' of type 'nested' value validation failed: Value is not an object"},
        ValueCase {"flag", "true", ""},
        ValueCase {"payload", R"("aGVsbG8=")", ""},
        ValueCase {"payload", R"(["aGVsbG8=", "aGVsbG8"])", "Field 'payload' of type 'binary' value validation failed: Invalid binary"},
        ValueCase {"payload", "5", "Field 'payload' of type 'binary' value validation failed: Value is not a string"}));

TEST_F(SchemaValidate, AcceptedJsonTypes)
{
    // The extra parentheses keep the comma between the braces from splitting the macro arguments.
    EXPECT_EQ(schema->getAcceptedJsonTypes("source.geo.location"), (schemf::JsonTypes {JType::String, JType::Object}));
    EXPECT_EQ(schema->getAcceptedJsonTypes("flag"), (schemf::JsonTypes {JType::Boolean}));
    // An unknown field throws here, whereas validate and validateTarget return the error as a
    // value.
    EXPECT_THROW(schema->getAcceptedJsonTypes("x"), std::runtime_error);
}
