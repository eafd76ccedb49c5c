// Tests of the schema types: name round trips, unknown names and values, JSON types
// and properties.
#include <gtest/gtest.h>

#include <schemf/type.hpp>

using schemf::Type;

TEST(SchemaType, NamesRoundTripForEveryType)
{
    // Relies on the type values running from 0 to typeCount - 1 without gaps. A type added without
    // a name shows up as "error", and two types sharing a name fail the way back, since strToType
    // can return only one of them.
    for (int32_t value = 0; value < schemf::typeCount; ++value)
    {
        const auto type = static_cast<Type>(value);
        const auto name = schemf::typeToStr(type);
        EXPECT_NE(name, "error") << value;
        EXPECT_EQ(schemf::strToType(name), type) << name;
    }
    // Spelled out because a round trip would also pass if both directions used the same wrong
    // name.
    EXPECT_EQ(schemf::typeToStr(Type::IP_RANGE), "ip_range");
    EXPECT_EQ(schemf::typeToStr(Type::GEO_POINT), "geo_point");
}

TEST(SchemaType, UnknownNamesAndValues)
{
    // Names match exactly: another case or a blank at either end makes them unknown.
    for (const char* text : {"Keyword", " keyword", "keyword ", "", "error"})
    {
        EXPECT_EQ(schemf::strToType(text), Type::ERROR) << text;
    }
    // The value must lie outside the known types. The loop above wants a real name for each value
    // below typeCount, so this 41 has to change once typeCount exceeds it.
    EXPECT_EQ(schemf::typeToStr(static_cast<Type>(41)), "error");
    EXPECT_EQ(schemf::typeToStr(Type::ERROR), "error");
}

TEST(SchemaType, JsonTypesAndProperties)
{
    using JType = json::Json::Type;
    EXPECT_EQ(schemf::typeToJType(Type::KNN_VECTOR), JType::Null);
    EXPECT_EQ(schemf::typeToJType(Type::GEO_POINT), JType::Object);
    EXPECT_EQ(schemf::typeToJType(Type::JOIN), JType::Object);
    EXPECT_EQ(schemf::typeToJType(Type::UNSIGNED_LONG), JType::Number);
    EXPECT_EQ(schemf::typeToJType(Type::TOKEN_COUNT), JType::Number);
    EXPECT_EQ(schemf::typeToJType(Type::SEMANTIC), JType::String);
    EXPECT_EQ(schemf::typeToJType(Type::BOOLEAN), JType::Boolean);
    EXPECT_EQ(schemf::typeToJType(Type::ERROR), JType::Null);

    EXPECT_TRUE(schemf::hasProperties(Type::OBJECT));
    EXPECT_TRUE(schemf::hasProperties(Type::NESTED));
    EXPECT_TRUE(schemf::hasProperties(Type::FLAT_OBJECT));
    EXPECT_FALSE(schemf::hasProperties(Type::GEO_POINT));
    EXPECT_FALSE(schemf::hasProperties(Type::JOIN));

    // Counting catches a type that joins or leaves the text group by accident; update the 8 when
    // that is intended.
    int textTypes = 0;
    for (int32_t value = 0; value < schemf::typeCount; ++value)
    {
        textTypes += schemf::isTextType(static_cast<Type>(value)) ? 1 : 0;
    }
    EXPECT_EQ(textTypes, 8);
    EXPECT_FALSE(schemf::isTextType(Type::DATE));
}
