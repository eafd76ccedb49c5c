// Tests of the /stateless identity check: header line cases, length and nesting.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <portald/endpoints/statelessIdentity.hpp>

using portald::auth::AuthError;
using portald::endpoints::stateless::validatePayloadIdentity;

namespace
{
// Checks that validatePayloadIdentity accepts a body only when its first line is "H ", then a JSON
// header whose kelto.agent.id is the authenticated agent's id. Each case builds a request from an
// agent id and a body and reduces the result to accepted or not, so a row does not show which
// error refused it. The tables cover the form of the line, the id, reserved and repeated keys, and
// then the limits on length and nesting.
bool accepted(const std::string& agent, const std::optional<std::string>& body)
{
    portald::auth::AuthenticatedRequest request;
    request.agentId = agent;
    if (body)
    {
        auto owner = std::make_shared<std::string>(*body);
        request.payload.bytes = *owner;
        request.payload.owner = owner;
    }
    return validatePayloadIdentity(request) == AuthError::None;
}

const std::string kHeader = R"({"kelto":{"agent":{"id":"001"}}})";
} // namespace

TEST(ValidatePayloadIdentity, HeaderLineCases)
{
    // Only the first line is judged, so malformed events after it pass. A root key starting with
    // "kelto." is refused, as is a dotted key at any depth under kelto, while the same key inside
    // another object is harmless.
    const struct
    {
        std::string name;
        std::optional<std::string> body;
        bool accepted;
        // Rows with an odd id give the agent that same id, so a refusal comes from the id's form
        // and not from a mismatch. The unpadded row keeps "001" and shows that ids are compared as
        // text, not as numbers.
        std::string agent {"001"};
    } rows[] = {
        {"valid", "H " + kHeader + "\nE {\"x\":1}\n", true},
        {"no line feed", "H " + kHeader, true},
        {"CR LF", "H " + kHeader + "\r\nE x\n", true},
        {"malformed events after the header", "H " + kHeader + "\n{{{not json\n", true},
        {"other agent", "H " + kHeader + "\n", false, "002"},
        {"absent body", std::nullopt, false},
        {"one byte", "H", false},
        {"just H and space", "H ", false},
        {"H space line feed", "H \n", false},
        {"tab", "H\t" + kHeader, false},
        {"lower-case h", "h " + kHeader, false},
        {"BOM", "H \xEF\xBB\xBF" + kHeader, true},
        {"part of a BOM", "H \xEF\xBF" + kHeader, true},
        {"id a number", R"(H {"kelto":{"agent":{"id":1}}})", false},
        {"empty id", R"(H {"kelto":{"agent":{"id":""}}})", false, ""},
        {"id with a letter", R"(H {"kelto":{"agent":{"id":"00a"}}})", false, "00a"},
        {"id beyond 32 bits", R"(H {"kelto":{"agent":{"id":"4294967296"}}})", false, "4294967296"},
        {"id at 32 bits", R"(H {"kelto":{"agent":{"id":"4294967295"}}})", true, "4294967295"},
        {"unpadded id", R"(H {"kelto":{"agent":{"id":"1"}}})", false},
        {"flat reserved key", R"(H {"kelto":{"agent":{"id":"001"}},"kelto.agent.id":"002"})", false},
        {"kelto. key", R"(H {"kelto.":1,"kelto":{"agent":{"id":"001"}}})", false},
        {"dotted key under kelto", R"(H {"kelto":{"agent":{"id":"001"},"x":[{"a.b":1}]}})", false},
        {"other dotted prefixes", R"(H {"keltox.a":1,".a":2,"x.y":3,"kelto":{"agent":{"id":"001"},"more":{"m":1}},"":4})",
         true},
        {"dotted key nested elsewhere", R"(H {"x":{"kelto.a":1},"kelto":{"agent":{"id":"001"}}})", true},
        {"Kelto is another name", R"(H {"Kelto.a":1,"kelto":{"agent":{"id":"001"}}})", true},
        {"two kelto members", R"(H {"kelto":{"agent":{"id":"001"}},"kelto":{"agent":{"id":"001"}}})", false},
        {"two agent members", R"(H {"kelto":{"agent":{"id":"001"},"agent":{"id":"001"}}})", false},
        {"array root", "H [1]", false},
        {"trailing comma", R"(H {"kelto":{"agent":{"id":"001"}},})", false},
        {"trailing text", "H " + kHeader + " x", false},
        {"NaN", R"(H {"kelto":{"agent":{"id":"001"}},"n":NaN})", false},
        {"NUL after the value", "H " + kHeader + std::string(1, '\0') + "junk", false},
        {"invalid UTF-8 in a string", "H {\"x\":\"\xFF\",\"kelto\":{\"agent\":{\"id\":\"001\"}}}", true},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(accepted(row.agent, row.body), row.accepted) << row.name;
    }
}

TEST(ValidatePayloadIdentity, HeaderLengthAndNesting)
{
    const std::string prefix = R"({"kelto":{"agent":{"id":"001"}},"p":")";
    // Gives a header of exactly the asked length, the 2 being the closing quote and brace. The
    // length must be at least the prefix plus 2, or the unsigned subtraction wraps.
    const auto padded = [&](std::size_t length) { return prefix + std::string(length - prefix.size() - 2, 'x') + "\"}"; };
    // The limit of 8192 covers the JSON alone: "H " and the line feed come on top of it.
    EXPECT_TRUE(accepted("001", "H " + padded(8192) + "\n"));
    EXPECT_FALSE(accepted("001", "H " + padded(8193) + "\n"));
    // A BOM counts toward the limit.
    EXPECT_FALSE(accepted("001", "H \xEF\xBB\xBF" + padded(8190) + "\n"));

    // Deep nesting within the limit, below kelto and elsewhere, on a small stack budget.
    const std::string deep = std::string(4000, '[') + std::string(4000, ']');
    // The 8000 brackets and the members around them come to 8037 bytes, so length is no ground for
    // refusal.
    EXPECT_TRUE(accepted("001", R"(H {"kelto":{"agent":{"id":"001"}},"d":)" + deep + "}"));
    // Below kelto the nested values are also searched for dotted keys, so this depth tests that
    // search as well.
    EXPECT_TRUE(accepted("001", R"(H {"kelto":{"agent":{"id":"001"},"d":)" + deep + "}}"));
    // This header is just within the length limit but never closed, so it must be refused as
    // malformed, however deep it goes.
    EXPECT_FALSE(accepted("001", "H " + std::string(8192, '[')));
}
