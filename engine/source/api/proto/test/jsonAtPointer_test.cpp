// Tests of jsonAtPointer: the copied value, a missing pointer and an unreadable body.
#include <api/proto/jsonAtPointer.hpp>

#include <string>
#include <tuple>
#include <vector>

#include <httplib.h>

#include <gtest/gtest.h>

namespace
{
TEST(JsonAtPointer, ValueCopyMissingAndUnreadableBody)
{
    // Expected: the copied value's text, or the start of the error text.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        {R"({"a":{"b":[1,"x"]}})", "/a/b", R"([1,"x"])"},
        {R"({"a":null})", "/a", "null"},
        {R"({"a":1})", "/b", "missing"},
        {R"({"agentMetadata":{}})", "/agent_metadata", "missing"},
        {"", "/a", "Error parsing request body: "},
        {"{", "/a", "Error parsing request body: "},
    };
    for (const auto& [body, pointer, expected] : cases)
    {
        httplib::Request request;
        request.body = body;
        const auto found = api::jsonAtPointer(request, pointer, "missing");
        if (const auto* value = std::get_if<json::Json>(&found))
        {
            EXPECT_EQ(value->str(), expected) << body;
        }
        else
        {
            const auto& text = std::get<std::string>(found);
            EXPECT_TRUE(text.starts_with(expected)) << body << ": " << text;
            EXPECT_TRUE(expected == "missing" || text.size() > expected.size()) << body;
        }
    }
}
} // namespace
