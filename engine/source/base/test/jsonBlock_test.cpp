// Tests of the value block: copies read as the value and outlive the block.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <base/jsonBlock.hpp>

namespace
{
std::string text(const rapidjson::Value& value)
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    value.Accept(writer);
    return out.GetString();
}

// Copies made from one block, each in its own pool: every copy reads as the
// value, also after the block and the other copies are gone, and a constant
// string the value only refers to is referred to by the copies as well.
TEST(ValueBlockTest, CopiesReadAsTheValueAndOutliveTheBlock)
{
    static const char kShared[] = "a constant text kept by reference, longer than a short string";
    rapidjson::Document source;
    source.Parse(R"({"short":"ab","long":"a string too long to fit within the value","n":[1,2.5,-3,true,null],)"
                 R"("empty":{},"none":[],"deep":{"a":{"b":["x","a second long string in an array"]}}})");
    ASSERT_FALSE(source.HasParseError());
    source.AddMember("shared", rapidjson::StringRef(kShared), source.GetAllocator());
    const auto expected = text(source);

    rapidjson::Document first;
    rapidjson::Document second;
    {
        const json::ValueBlock block(source);
        first.CopyFrom(block.copyInto(first.GetAllocator()), first.GetAllocator());
        static_cast<rapidjson::Value&>(second) = block.copyInto(second.GetAllocator());
        EXPECT_EQ(text(block.value()), expected);
    }
    EXPECT_EQ(text(second), expected);
    EXPECT_EQ(second["shared"].GetString(), kShared);
    first.SetObject();
    second["deep"]["a"]["b"].PushBack("grown", second.GetAllocator());
    EXPECT_EQ(text(second["deep"]), R"({"a":{"b":["x","a second long string in an array","grown"]}})");
    // The room the objects keep is the copy's too, though its bytes were not copied.
    for (int i = 0; i < 20; ++i)
    {
        second["deep"]["a"].AddMember(rapidjson::Value(std::to_string(i).c_str(), second.GetAllocator()), rapidjson::Value(i),
                                      second.GetAllocator());
    }
    second.AddMember("last", rapidjson::Value("a string added after the copy was made, long", second.GetAllocator()),
                     second.GetAllocator());
    EXPECT_EQ(second["deep"]["a"].MemberCount(), 21U);
    EXPECT_EQ(second["deep"]["a"]["19"].GetInt(), 19);
    EXPECT_EQ(second["long"].GetString(), std::string("a string too long to fit within the value"));
    EXPECT_STREQ(second["last"].GetString(), "a string added after the copy was made, long");
}
// Texts written into the copy: each at its string, held in the value or after the
// tree, with the copy's containers grown afterwards and its copies owning their bytes.
TEST(ValueBlockTest, CopiesHoldTheTextsTheyAreGiven)
{
    rapidjson::Document source;
    source.Parse(R"({"a":"","o":{"b":"","c":[1,""],"d":"kept as it is, longer than a short string"},"e":""})");
    ASSERT_FALSE(source.HasParseError());
    const json::ValueBlock block(source);
    const auto& prototype = block.value();
    const std::string nul("with\0inside, and long enough", 29);
    const std::vector<std::pair<std::string, std::string>> cases {
        {"", "x"}, {"abcdefghijklm", "abcdefghijklmn"}, {"abcdefghijklmn", ""}, {nul, "a last text, held outside"}};
    for (const auto& [first, second] : cases)
    {
        SCOPED_TRACE(first + " / " + second);
        const std::string both = first + second;
        const std::vector<json::BlockText> texts {
            {block.offsetOf(prototype["a"]), first},
            {block.offsetOf(prototype["o"]["c"][1]), second},
            {block.offsetOf(prototype["e"]), both},
        };
        rapidjson::Document copy;
        static_cast<rapidjson::Value&>(copy) = block.copyInto(copy.GetAllocator(), texts);
        EXPECT_EQ(std::string(copy["a"].GetString(), copy["a"].GetStringLength()), first);
        EXPECT_EQ(std::string(copy["o"]["c"][1].GetString(), copy["o"]["c"][1].GetStringLength()), second);
        EXPECT_EQ(std::string(copy["e"].GetString(), copy["e"].GetStringLength()), both);
        EXPECT_EQ(copy["e"].GetString()[both.size()], '\0');
        EXPECT_EQ(text(copy["o"]["d"]), R"("kept as it is, longer than a short string")");

        rapidjson::Document kept;
        {
            rapidjson::Document grown;
            static_cast<rapidjson::Value&>(grown) = block.copyInto(grown.GetAllocator(), texts);
            for (int i = 0; i < 40; ++i)
            {
                grown["o"].AddMember(rapidjson::Value(std::to_string(i).c_str(), grown.GetAllocator()), rapidjson::Value(i),
                                     grown.GetAllocator());
            }
            EXPECT_EQ(text(grown["o"]["c"]), text(copy["o"]["c"]));
            kept.CopyFrom(grown, kept.GetAllocator());
            grown.SetNull();
        }
        EXPECT_EQ(std::string(kept["e"].GetString(), kept["e"].GetStringLength()), both);
        EXPECT_EQ(kept["o"].MemberCount(), 43U);
    }
}
} // namespace
