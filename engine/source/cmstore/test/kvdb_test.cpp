/*
 * Checks that a KVDB record takes only a JSON object as content: an object comes back unchanged,
 * while an array, string, number, null and boolean must each be refused with an error naming that
 * type.
 */
#include <cmstore/dataType/kvdb.hpp>

#include <gtest/gtest.h>

namespace
{
TEST(KVDBRecordTest, ContentMustBeAnObject)
{
    const cm::store::dataType::KVDB kvdb("uuid-1", "hosts", json::Json(R"({"a":1})"), true);
    EXPECT_EQ(kvdb.getContent().str(), R"({"a":1})");

    const std::pair<const char*, const char*> refused[] = {
        {"[]", "array"}, {"\"x\"", "string"}, {"1", "number"}, {"null", "null"}, {"true", "bool"}};
    for (const auto& [content, type] : refused)
    {
        try
        {
            cm::store::dataType::KVDB("uuid-1", "hosts", json::Json(content), true);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << content << " accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("KVDB content must be a JSON object but got '") + type + "'");
        }
    }
}
} // namespace
