// Tests of the decoder and filter document normalising.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmcrud/assetDocuments.hpp>

namespace
{
using Normalizer = std::function<json::Json(const json::Json&)>;

// The normalised document as text, or the error's text.
std::string outcome(const Normalizer& normalize, const char* input)
{
    // The input is parsed inside the try too, so a std::runtime_error from the json::Json
    // constructor would also come back as text. Any other kind of exception leaves this function
    // and fails the test that called it.
    try
    {
        return normalize(json::Json(input)).str();
    }
    catch (const std::runtime_error& e)
    {
        // The prefix keeps a failure apart from a normalised document, so a single expected string
        // can stand for either result.
        return std::string("error: ") + e.what();
    }
}

// One row: the input text and the exact text outcome() must give for it. The comparison covers the
// order of members as well, so a row also fixes the order in which the normaliser writes them.
struct Case
{
    const char* input;
    std::string expected;
};

TEST(AssetDocumentsTest, DecoderDocuments)
{
    // The second row holds the full order: name, parents, definitions, check, the parse| key,
    // normalize, enabled, id, and inside a block check, parse|, map. It also shows that the
    // block's "x" is dropped. The rows without a name or an id pass, so both are optional here and
    // checked when present, while "enabled" must exist and be a boolean. Two parse| keys are
    // counted per level: the document and a normalize block each have their own error text.
    const std::vector<Case> cases {
        {R"({"metadata":{"a":1},"enabled":true,"name":"decoder/a/0"})", R"({"name":"decoder/a/0","enabled":true})"},
        {R"({"id":"u","enabled":false,"normalize":[{"map":[1],"x":2,"parse|b":"p","check":"c"}],"parse|a":"$x",)"
         R"("check":"k","definitions":{"d":1},"parents":["p"],"name":"decoder/a/0"})",
         R"({"name":"decoder/a/0","parents":["p"],"definitions":{"d":1},"check":"k","parse|a":"$x",)"
         R"("normalize":[{"check":"c","parse|b":"p","map":[1]}],"enabled":false,"id":"u"})"},
        // A key with "/" and "~" is copied under its exact name.
        {R"({"parse|a/b~c":"$x","enabled":true})", R"({"parse|a/b~c":"$x","enabled":true})"},
        {R"({"enabled":true})", R"({"enabled":true})"},
        {R"({"parse|a":1,"parse|b":2,"enabled":true})",
         "error: Decoder document contains multiple parse| keys (2). Only one is allowed"},
        {R"({"normalize":[{"parse|a":1,"parse|b":2}],"enabled":true})",
         "error: Decoder normalize block contains multiple parse| keys (2). Only one is allowed"},
        {R"({"normalize":["text"],"enabled":true})",
         "error: Decoder normalize array contains invalid element type, expected string or object"},
        // Dropping it would lose every mapping it holds.
        {R"({"normalize":{"map":[1]},"enabled":true})", "error: Decoder document /normalize is not an array"},
        {R"({"name":"decoder/a","enabled":true})",
         "error: Asset name 'decoder/a' must have exactly 3 parts 'decoder/<name>/<version>'"},
        {R"({"name":"filter/a/0","enabled":true})", "error: Asset name 'filter/a/0' must start with prefix 'decoder'"},
        {R"({"name":"decoder/a b/0","enabled":true})",
         "error: Invalid decoder name 'decoder/a b/0': Invalid resource name: 'decoder/a b/0'"},
        {R"({"name":3,"enabled":true})", "error: Decoder document /name is not a string"},
        {R"({"enabled":"yes"})", "error: Decoder document /enabled is not a boolean or does not exist"},
        {R"({"enabled":true,"id":1})", "error: Decoder document /id is not a string"},
        {R"([1])", "error: Decoder document is not a valid JSON object"},
    };
    for (const auto& test : cases)
    {
        // A new list for each row, since the normaliser takes it by reference and what one
        // document added would otherwise be counted against the next.
        std::vector<std::string> warnings;
        // Binds the second argument so that the call fits Normalizer, which takes the document
        // alone. The list is captured by reference, so the check after the call sees what was
        // added to it.
        const auto normalize = [&](const json::Json& input)
        { return cm::crud::normalizeDecoderDocument(input, warnings); };
        EXPECT_EQ(outcome(normalize, test.input), test.expected) << test.input;
        // Holds for the failing rows too. The first two rows drop "metadata" and the block's "x"
        // without a warning, because neither is close to a member the decoder takes.
        EXPECT_EQ(warnings, std::vector<std::string> {}) << test.input;
    }
}

// A member a decoder does not take is dropped; one near a member it takes, or written
// as a stage on a field, is named with what it likely meant. A block's unknown stage
// on a field is refused.
TEST(AssetDocumentsTest, DroppedDecoderMembersAreNamed)
{
    // "members" is a piece of JSON put into a complete document. "warning" has three forms:
    // nullptr when the drop must be silent, the text after the decoder's name when one warning is
    // due, or a whole text starting with "error: " when the document must be refused. At the top
    // level 'note|x' is only warned about, without a suggestion, while 'norm|x' in a normalize
    // block is an error.
    const struct
    {
        const char* members;
        const char* warning;
    } cases[] {
        // Members content uses for its own ends: dropped, and said where they are like a member.
        {R"("ip":"10.0.0.1")", "member 'ip' is none it takes and is dropped; did you mean 'id'?"},
        {R"("uid":"u")", "member 'uid' is none it takes and is dropped; did you mean 'id'?"},
        {R"("pid":1)", "member 'pid' is none it takes and is dropped; did you mean 'id'?"},
        {R"("ids":[])", "member 'ids' is none it takes and is dropped; did you mean 'id'?"},
        {R"("kid":"k")", "member 'kid' is none it takes and is dropped; did you mean 'id'?"},
        {R"("names":["a"])", "member 'names' is none it takes and is dropped; did you mean 'name'?"},
        {R"("note|x":1)", "member 'note|x' is none it takes and is dropped"},
        {R"("title":"t","date":"2026","author":{"n":1})", nullptr},
        // Two letters swapped.
        {R"("nromalize":[{"map":[1]}])", "member 'nromalize' is none it takes and is dropped; did you mean 'normalize'?"},
        {R"("parnets":["decoder/p/0"])", "member 'parnets' is none it takes and is dropped; did you mean 'parents'?"},
        {R"("chekc":"$a == 1")", "member 'chekc' is none it takes and is dropped; did you mean 'check'?"},
        {R"("prase|message":["<~>"])",
         "member 'prase|message' is none it takes and is dropped; did you mean 'parse|message'?"},
        {R"("parze|event.original":["<~>"])",
         "member 'parze|event.original' is none it takes and is dropped; did you mean 'parse|event.original'?"},
        {R"("xparse|a":1)", "member 'xparse|a' is none it takes and is dropped; did you mean 'parse|a'?"},
        {R"("normalise":[])", "member 'normalise' is none it takes and is dropped; did you mean 'normalize'?"},
        {R"("parse":["<~>"])", "member 'parse' is none it takes and is dropped; did you mean 'parse|'?"},
        {R"("check|x":1)", "member 'check|x' is none it takes and is dropped; did you mean 'check'?"},
        // In a normalize block.
        {R"("normalize":[{"mpa":[1]}])",
         "normalize block member 'mpa' is none it takes and is dropped; did you mean 'map'?"},
        {R"("normalize":[{"chekc":"$a == 1","map":[1]}])",
         "normalize block member 'chekc' is none it takes and is dropped; did you mean 'check'?"},
        {R"("normalize":[{"map|message":[1]}])",
         "normalize block member 'map|message' is none it takes and is dropped; did you mean 'map'?"},
        {R"("normalize":[{"x":2,"comment":"c"}])", nullptr},
        {R"("normalize":[{"norm|x":1}])",
         "error: Decoder 'decoder/a/0' normalize block member 'norm|x' is none it takes; did you mean 'parse|x'?"},
        {R"("normalize":[{"prase|x":["<~>"]}])",
         "error: Decoder 'decoder/a/0' normalize block member 'prase|x' is none it takes; did you mean 'parse|x'?"},
    };
    for (const auto& c : cases)
    {
        const auto input = json::Json((std::string(R"({"name":"decoder/a/0","enabled":true,)") + c.members + "}").c_str());
        std::vector<std::string> warnings;
        try
        {
            const auto output = cm::crud::normalizeDecoderDocument(input, warnings);
            // No member of the document but those it takes, and in a block only "map".
            const auto members = output.getObject().value();
            // The loop runs over a named list, not over getObject().value() directly: before C++23
            // a temporary optional in a range-for is destroyed before the first turn, and value()
            // would refer into it.
            for (const auto& [key, value] : members)
            {
                EXPECT_TRUE(key == "name" || key == "enabled" || key == "normalize") << c.members << ": " << key;
            }
            // A row whose document ends up without a normalize array gives an empty list here, and
            // the block checks are skipped.
            const auto blocks = output.getArray("/normalize").value_or(std::vector<json::Json> {});
            for (const auto& block : blocks)
            {
                const auto blockMembers = block.getObject().value();
                for (const auto& [key, value] : blockMembers)
                {
                    // A block may also end up with no members: {"x":2,"comment":"c"} loses both,
                    // and this loop then has nothing to check.
                    EXPECT_EQ(key, "map") << c.members;
                }
            }
        }
        catch (const std::runtime_error& e)
        {
            // If a row with a nullptr warning throws, the text is compared with "" and the row
            // fails; comparing a std::string with a null pointer would be undefined behaviour. The
            // other way round, an "error: " row that does not throw reaches the last comparison
            // below, where the added decoder prefix makes it fail.
            EXPECT_EQ(std::string("error: ") + e.what(), c.warning ? c.warning : "") << c.members;
            // A refused document has had its whole text checked, so the warning checks below do
            // not apply to it.
            continue;
        }
        if (c.warning == nullptr)
        {
            EXPECT_EQ(warnings, std::vector<std::string> {}) << c.members;
        }
        else
        {
            // Compares the whole list, so a second warning for the same member fails the row as
            // much as a wrong text does.
            EXPECT_EQ(warnings, std::vector<std::string> {std::string("Decoder 'decoder/a/0' ") + c.warning}) << c.members;
        }
    }
    // Without a name the warning says the document.
    std::vector<std::string> warnings;
    // The returned document is not looked at. Dropping 'mpa' leaves the block without a mapping,
    // and that is a warning here, not an error.
    cm::crud::normalizeDecoderDocument(json::Json(R"({"enabled":true,"normalize":[{"mpa":[]}]})"), warnings);
    EXPECT_EQ(warnings, std::vector<std::string> {"Decoder normalize block member 'mpa' is none it takes and is "
                                                  "dropped; did you mean 'map'?"});
}

TEST(AssetDocumentsTest, FilterDocuments)
{
    // The first row fixes the order name, parents, definitions, type, check, enabled, id, and "x"
    // is dropped. An empty "parents" is kept and "definitions" passes through even as a number.
    // Unlike a decoder, a filter must have a "type"; the name may be missing, as the last two rows
    // get past it to the errors they are about.
    const std::vector<Case> cases {
        {R"({"id":"u","enabled":true,"check":"c","type":"pre","definitions":1,"parents":[],"name":"filter/f/0","x":1})",
         R"({"name":"filter/f/0","parents":[],"definitions":1,"type":"pre","check":"c","enabled":true,"id":"u"})"},
        {R"({"name":"filter/f/0","enabled":true})", "error: Filter document /type is not a string or does not exist"},
        {R"({"name":"decoder/f/0","type":"pre","enabled":true})",
         "error: Asset name 'decoder/f/0' must start with prefix 'filter'"},
        {R"({"type":"pre","enabled":1})", "error: Filter document /enabled is not a boolean or does not exist"},
        {R"({"type":"pre","enabled":true,"id":[]})", "error: Filter document /id is not a string"},
    };
    for (const auto& test : cases)
    {
        // normalizeFilterDocument takes the document alone, so it fits Normalizer without a lambda
        // and there is no warning list to check.
        EXPECT_EQ(outcome(cm::crud::normalizeFilterDocument, test.input), test.expected) << test.input;
    }
}
} // namespace
