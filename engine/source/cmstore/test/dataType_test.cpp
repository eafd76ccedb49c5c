// Tests of the content records: identifiers, KVDBs, integrations and policies.
#include <cmstore/dataType/identifier.hpp>
#include <cmstore/dataType/integration.hpp>
#include <cmstore/dataType/kvdb.hpp>
#include <cmstore/dataType/policy.hpp>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "errorText.hpp"

namespace
{
using namespace cm::store;
using namespace cm::store::dataType;

// The shared ending of the messages about invalid identifiers. Taking it from the macro keeps the
// expected texts in step when the rule's wording changes.
const std::string RULE(IDENTIFIER_RULE);

// Document with one member replaced (or removed when value is empty).
json::Json with(const char* base, const std::string& path, const std::string& value)
{
    // Parses the base text anew on each call, so one table row cannot affect the next.
    json::Json document(base);
    // An empty value means removal, so a row that wants an empty JSON string must pass two quote
    // characters.
    if (value.empty())
    {
        document.erase(path);
    }
    else
    {
        // The value is read as JSON text: 7 becomes a number, and a string needs its own quotes.
        document.set(path, json::Json(std::string_view(value)));
    }
    return document;
}

TEST(IdentifierTest, LengthAndControlBytes)
{
    // The limit is 256 bytes: this length passes and 257 fails below.
    EXPECT_TRUE(isValidIdentifier(std::string(256, 'a')));
    // Bytes above 0x7f are allowed, so UTF-8 text passes. The literal is split because the c that
    // follows is a hex digit and would otherwise be read as part of the \xa9 escape.
    EXPECT_TRUE(isValidIdentifier("d\xc3\xa9"
                                  "codeur"));
    EXPECT_FALSE(isValidIdentifier(std::string(257, 'a')));
    EXPECT_FALSE(isValidIdentifier(""));
    EXPECT_FALSE(isValidIdentifier("a\tb"));
    // 0x7f is a control byte that lies outside the range below 0x20, so it needs a case of its
    // own.
    EXPECT_FALSE(isValidIdentifier("a\x7f"));

    // The equal entries are not neighbours, so comparing adjacent items without sorting would miss
    // them. The second argument is the label put into the message.
    EXPECT_EQ(errorText([] { checkUUIDList({"a", "b", "a"}, "Filter"); }), "Duplicate Filter UUID: a");
    EXPECT_EQ(errorText([] { checkUUIDList({"a", ""}, "Output"); }), "Output UUID is not a valid identifier: " + RULE);
}

// Valid in all its fields, so that a row which changes one of them can fail for that reason alone.
constexpr auto KVDB_DOC = R"({"id":"k1","metadata":{"title":"hosts"},"content":{"a":1},"enabled":true})";

TEST(KVDBTest, ReadsAndChecksEveryField)
{
    const auto kvdb = KVDB::fromJson(json::Json(KVDB_DOC), true);
    EXPECT_EQ(kvdb.getUUID(), "k1");
    EXPECT_EQ(kvdb.getName(), "hosts");
    EXPECT_EQ(kvdb.getContent().str(), R"({"a":1})");
    EXPECT_TRUE(kvdb.isEnabled());

    const struct
    {
        std::string path, value, error;
    } cases[] = {
        {"/id", "", "KVDB JSON must have a valid id"},
        {"/id", "7", "KVDB JSON must have a valid id"},
        {"/id", R"("")", "KVDB UUID cannot be empty"},
        {"/id", R"("a\u0001")", "KVDB UUID is not a valid identifier: " + RULE},
        {"/metadata/title", "", "KVDB JSON must have a valid name"},
        {"/metadata/title", R"("")", "KVDB name cannot be empty"},
        {"/content", "", "KVDB JSON must have a valid content object"},
        {"/content", "[1]", "KVDB content must be a JSON object but got 'array'"},
        {"/content", "null", "KVDB content must be a JSON object but got 'null'"},
        {"/enabled", R"("yes")", "KVDB JSON must have a valid enabled field"},
    };
    for (const auto& c : cases)
    {
        // Path and value are printed on failure, as the error text alone does not tell which row
        // it came from.
        EXPECT_EQ(errorText([&] { KVDB::fromJson(with(KVDB_DOC, c.path, c.value), true); }), c.error)
            << c.path << " " << c.value;
    }

    // With false as the second argument an empty or absent id is accepted, and both read as an
    // empty UUID.
    EXPECT_EQ(KVDB::fromJson(with(KVDB_DOC, "/id", R"("")"), false).getUUID(), "");
    EXPECT_EQ(KVDB::fromJson(with(KVDB_DOC, "/id", ""), false).getUUID(), "");
    // Called directly without that argument, the constructor insists on a UUID.
    EXPECT_EQ(errorText([] { KVDB("", "n", json::Json("{}"), true); }), "KVDB UUID cannot be empty");
}

// The default parent d0 is not among the decoders, so the test would notice if the two were mixed
// up.
constexpr auto INTEGRATION_DOC = R"({"id":"i1","metadata":{"title":"apache"},"enabled":true,"category":"security",
    "default_parent":"d0","decoders":["d1","d2"],"kvdbs":["k1"]})";

TEST(IntegrationTest, ReadsAndChecksEveryField)
{
    const auto integration = Integration::fromJson(json::Json(INTEGRATION_DOC), true);
    EXPECT_EQ(integration.getUUID(), "i1");
    EXPECT_EQ(integration.getName(), "apache");
    EXPECT_EQ(integration.getCategory(), "security");
    // Compared as an optional, because an integration may have no default parent.
    EXPECT_EQ(integration.getDefaultParent(), std::optional<std::string>("d0"));
    EXPECT_EQ(integration.getDecoders(), (std::vector<std::string> {"d1", "d2"}));
    EXPECT_EQ(integration.getKVDBs(), (std::vector<std::string> {"k1"}));

    // A default parent of the wrong type counts as absent, while an empty or malformed string is
    // refused in the table below.
    EXPECT_FALSE(Integration::fromJson(with(INTEGRATION_DOC, "/default_parent", "5"), true).getDefaultParent());
    // Changes two members by turning the first result back into text. The temporary string lives
    // until the end of the full expression, so the pointer passed on stays valid. Both lists must
    // be present but may be empty.
    const auto empty =
        Integration::fromJson(with(with(INTEGRATION_DOC, "/decoders", "[]").str().c_str(), "/kvdbs", "[]"), true);
    EXPECT_TRUE(empty.getDecoders().empty() && empty.getKVDBs().empty());

    const struct
    {
        // Categories are matched with their case, so Security fails where security passes. A
        // missing or non-array list surfaces with a general message about the path, whereas a bad
        // element gets the record's own text with an index counted from zero: the 2 after d1 is at
        // index 1.
        std::string path, value, error;
    } cases[] = {
        {"/id", "", "Integration JSON must have a valid id"},
        {"/id", R"("")", "Integration UUID cannot be empty"},
        {"/metadata", "", "Integration JSON must have a valid name"},
        {"/metadata/title", R"("")", "Integration name cannot be empty"},
        {"/enabled", "1", "Integration JSON must have a valid enabled flag"},
        {"/category", "", "Integration JSON must have a valid category"},
        {"/category", R"("")", "Integration category cannot be empty"},
        {"/category", R"("Security")", "Integration category is not valid: Security"},
        {"/decoders", "", "Path '/decoders' not found"},
        {"/decoders", "3", "Size of field '/decoders' is not measurable."},
        {"/decoders", R"(["d1",2])", "Decoder at index 1 is not a valid string"},
        {"/decoders", R"(["d1","d1"])", "Duplicate Decoder UUID: d1"},
        {"/kvdbs", R"([true])", "KVDB at index 0 is not a valid string"},
        {"/kvdbs", R"([""])", "KVDB UUID is not a valid identifier: " + RULE},
        {"/default_parent", R"("")", "Integration default parent cannot be empty"},
        {"/default_parent", R"("a\nb")", "Integration default parent is not a valid identifier: " + RULE},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { Integration::fromJson(with(INTEGRATION_DOC, c.path, c.value), true); }), c.error)
            << c.path << " " << c.value;
    }
    // As with a KVDB, false as the second argument lets the id be absent.
    EXPECT_EQ(Integration::fromJson(with(INTEGRATION_DOC, "/id", ""), false).getUUID(), "");
}

// Optional members hold values that differ from their defaults, such as false for the variable
// cleanup, which defaults to true. A default returned by mistake would therefore show.
constexpr auto POLICY_DOC = R"({"metadata":{"title":"main"},"enabled":true,"root_decoder":"r1",
    "integrations":["i1","i2"],"filters":["f1"],"enrichments":["geo","geo"],"outputs":["o1"],
    "origin_space":"space_01","hash":"abc","index_unclassified_events":false,"index_discarded_events":true,
    "cleanup_decoder_variables":false})";

TEST(PolicyTest, ReadsDefaultsAndChecks)
{
    const auto policy = Policy::fromJson(json::Json(POLICY_DOC));
    EXPECT_EQ(policy.TEST_getTitle(), "main");
    EXPECT_EQ(policy.getRootDecoder(), "r1");
    EXPECT_EQ(policy.getIntegrations(), (std::vector<std::string> {"i1", "i2"}));
    // Enrichments may repeat and keep both entries, unlike integrations and outputs, where a
    // duplicate is refused.
    EXPECT_EQ(policy.getEnrichments(), (std::vector<std::string> {"geo", "geo"}));
    EXPECT_EQ(policy.getOriginSpace(), "space_01");
    EXPECT_EQ(policy.getHash(), "abc");
    EXPECT_FALSE(policy.shouldIndexUnclassifiedEvents());
    EXPECT_TRUE(policy.shouldIndexDiscardedEvents());
    EXPECT_FALSE(policy.shouldCleanupDecoderVariables());

    auto minimal = json::Json(POLICY_DOC);
    // These five members may be missing altogether; the checks after the parse name the value that
    // stands in for each.
    for (const auto* path : {"/metadata", "/outputs", "/origin_space", "/hash", "/cleanup_decoder_variables"})
    {
        minimal.erase(path);
    }
    // The root decoder must be present but may be null, which reads as an empty string. Removing
    // it instead is an error, as the table shows.
    minimal.setNull("/root_decoder");
    const auto defaults = Policy::fromJson(minimal);
    EXPECT_EQ(defaults.TEST_getTitle(), "Untitled Policy");
    EXPECT_EQ(defaults.getRootDecoder(), "");
    EXPECT_TRUE(defaults.getOutputs().empty());
    EXPECT_EQ(defaults.getOriginSpace(), "UNDEFINED");
    EXPECT_EQ(defaults.getHash(), "");
    EXPECT_TRUE(defaults.shouldCleanupDecoderVariables());

    // Outputs that are not an array read as an empty list, but once they are an array their
    // elements are checked: [1] is refused below.
    EXPECT_TRUE(Policy::fromJson(with(POLICY_DOC, "/outputs", R"("o1")")).getOutputs().empty());
    // A wrong type here falls back to the default of true and raises no error, unlike the two
    // index flags, which must be booleans.
    EXPECT_TRUE(Policy::fromJson(with(POLICY_DOC, "/cleanup_decoder_variables", R"("no")"))
                    .shouldCleanupDecoderVariables());
    // An empty origin space is treated like a missing one.
    EXPECT_EQ(Policy::fromJson(with(POLICY_DOC, "/origin_space", R"("")")).getOriginSpace(), "UNDEFINED");

    // Long enough to be shortened in the message, which quotes the first 128 bytes and then gives
    // the full size of 200. A hyphen is used because the origin space does not allow it.
    const std::string longSpace(200, '-');
    const struct
    {
        // Each row breaks one member of a valid policy. The enrichments get a type check but no
        // duplicate row, since repeats are legal there.
        std::string path, value, error;
    } cases[] = {
        {"/enabled", "", "Policy JSON must have a boolean 'enabled' field"},
        {"/root_decoder", "", "Policy JSON must have a 'root_decoder' string field or null"},
        {"/root_decoder", "3", "Policy JSON must have a 'root_decoder' string field or null"},
        {"/root_decoder", R"("a\tb")", "Policy root decoder is not a valid identifier: " + RULE},
        {"/integrations", "{}", "Policy JSON must have an 'integrations' array"},
        {"/integrations", R"(["i1",1])", "Integration at index 1 is not a valid string"},
        {"/integrations", R"(["i1","i1"])", "Duplicate Integration UUID: i1"},
        {"/filters", "", "Policy JSON must have a 'filters' array"},
        {"/filters", "[null]", "Filter at index 0 is not a valid string"},
        {"/enrichments", "", "Policy JSON must have an 'enrichments' array"},
        {"/enrichments", "[1]", "Enrichment at index 0 is not a valid string"},
        {"/outputs", "[1]", "Output at index 0 is not a valid string"},
        {"/outputs", R"(["o","o"])", "Duplicate Output UUID: o"},
        {"/index_unclassified_events", "", "Policy JSON must have a boolean 'index_unclassified_events' field"},
        {"/index_discarded_events", "0", "Policy JSON must have a boolean 'index_discarded_events' field"},
        {"/origin_space",
         R"("my-space")",
         "'origin_space' contains invalid characters: 'my-space'. Only alphanumeric and underscores are allowed."},
        {"/origin_space",
         "\"" + longSpace + "\"",
         "'origin_space' contains invalid characters: '" + std::string(128, '-')
             + "... (200 bytes)'. Only alphanumeric and underscores are allowed."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { Policy::fromJson(with(POLICY_DOC, c.path, c.value)); }), c.error)
            << c.path << " " << c.value;
    }
    // The root of the document is checked as well, so an array is refused before any member is
    // looked up.
    EXPECT_EQ(errorText([] { Policy::fromJson(json::Json("[]")); }), "Policy JSON must be an object");
}

TEST(PolicyTest, WrittenDocumentReadsBackEqual)
{
    const auto policy = Policy::fromJson(json::Json(POLICY_DOC));
    const auto document = policy.toJson();
    // Compares the text, and so fixes the order of the members as well as their values. That order
    // differs from the one in POLICY_DOC, where origin_space follows the lists, so the input
    // itself could not serve as the expected text.
    EXPECT_EQ(document.str(),
              R"({"metadata":{"title":"main"},"enabled":true,"root_decoder":"r1","origin_space":"space_01",)"
              R"("hash":"abc","integrations":["i1","i2"],"filters":["f1"],"enrichments":["geo","geo"],)"
              R"("outputs":["o1"],"index_unclassified_events":false,"index_discarded_events":true,)"
              R"("cleanup_decoder_variables":false})");
    // Reading the written document and writing it again must change nothing, which would reveal a
    // field lost on either side.
    EXPECT_EQ(Policy::fromJson(document).toJson(), document);

    // The arguments go by position: title, enabled flag, root decoder, four lists, origin space,
    // hash and three flags. The constructor accepts an empty title and keeps it as it is.
    const Policy bare("", false, "", {}, {}, {}, {}, "UNDEFINED", "", true, true, true);
    const auto bareDocument = bare.toJson();
    EXPECT_EQ(bareDocument.str(),
              R"({"metadata":{"title":""},"enabled":false,"root_decoder":"","origin_space":"UNDEFINED","hash":"",)"
              R"("integrations":[],"filters":[],"enrichments":[],"outputs":[],"index_unclassified_events":true,)"
              R"("index_discarded_events":true,"cleanup_decoder_variables":true})");
    // The empty title is the one value that does not survive the trip: it is written as an empty
    // string and comes back as the default title, so this document is not compared for equality
    // after reading.
    EXPECT_EQ(Policy::fromJson(bareDocument).TEST_getTitle(), "Untitled Policy");
}
} // namespace
