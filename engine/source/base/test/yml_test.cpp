// Tests of the YAML conversion: scalar typing, collections, keys, aliases and their cycles
// and budget, and key sorting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <base/yml.hpp>

namespace
{
using ::testing::ThrowsMessage;

// Matches a callable that throws std::runtime_error with exactly this text, not merely a part of
// it.
auto refusedWith(const std::string& message)
{
    return ThrowsMessage<std::runtime_error>(message);
}

enum class Kind
{
    // The JSON types a scalar can turn into; Int64 here means an integer that doesn't fit in 32
    // bits.
    Null,
    Int,
    Int64,
    Double,
    Bool,
    String
};

// One scalar as written in YAML and the result expected of it.
struct ScalarCase
{
    std::string yaml; // the text after "v: "
    Kind kind;
    std::string text; // expected string, or the number/boolean as the test reads it
};

class YamlScalarTypingTest : public ::testing::TestWithParam<ScalarCase>
{
};

TEST_P(YamlScalarTypingTest, TypesTheScalar)
{
    const auto& c = GetParam();
    // The scalar is placed as the value of a key, so block texts such as "|" with indented lines
    // can be tested like plain ones.
    const auto document = yml::yamlStringToJson("v: " + c.yaml);
    ASSERT_TRUE(document.IsObject());
    const auto& value = document["v"];
    switch (c.kind)
    {
        case Kind::Null: EXPECT_TRUE(value.IsNull()); break;
        case Kind::Int:
            ASSERT_TRUE(value.IsInt());
            EXPECT_EQ(std::to_string(value.GetInt()), c.text);
            break;
        case Kind::Int64:
            // IsInt64 is also true for small integers, so the second condition makes sure that the
            // value really needs 64 bits.
            ASSERT_TRUE(value.IsInt64() && !value.IsInt());
            EXPECT_EQ(std::to_string(value.GetInt64()), c.text);
            break;
        case Kind::Double:
        {
            ASSERT_TRUE(value.IsDouble());
            const double number = value.GetDouble();
            if (c.text == "nan")
            {
                // NaN isn't equal to itself, so it can't be compared like the other numbers.
                EXPECT_TRUE(std::isnan(number));
            }
            else
            {
                // std::stod also reads "inf", "-inf" and "1e20", so the expected text can be
                // written in those forms.
                EXPECT_EQ(number, std::stod(c.text));
            }
            break;
        }
        case Kind::Bool:
            ASSERT_TRUE(value.IsBool());
            EXPECT_EQ(value.GetBool() ? "true" : "false", c.text);
            break;
        case Kind::String:
            ASSERT_TRUE(value.IsString());
            // The length is passed because one case holds a null byte, where a plain C string
            // would end.
            EXPECT_EQ(std::string(value.GetString(), value.GetStringLength()), c.text);
            break;
    }
}

// Some results are easy to misread. "010" is octal and gives 8, while "09" isn't valid octal and
// becomes the double 9. An integer too large for 64 bits becomes a double. "inf" without its dot
// and the oddly cased "tRUE" stay strings. Quotes keep a value a string, and so does a lone "!",
// but "!!str" doesn't.
INSTANTIATE_TEST_SUITE_P(Yml,
                         YamlScalarTypingTest,
                         ::testing::Values(ScalarCase {"42", Kind::Int, "42"},
                                           ScalarCase {"-7", Kind::Int, "-7"},
                                           ScalarCase {"+5", Kind::Int, "5"},
                                           ScalarCase {"0x1F", Kind::Int, "31"},
                                           ScalarCase {"010", Kind::Int, "8"},
                                           ScalarCase {"3000000000", Kind::Int64, "3000000000"},
                                           ScalarCase {"99999999999999999999", Kind::Double, "1e20"},
                                           ScalarCase {"09", Kind::Double, "9"},
                                           ScalarCase {"1e3", Kind::Double, "1000"},
                                           ScalarCase {"1.5", Kind::Double, "1.5"},
                                           ScalarCase {".inf", Kind::Double, "inf"},
                                           ScalarCase {"-.Inf", Kind::Double, "-inf"},
                                           ScalarCase {".nan", Kind::Double, "nan"},
                                           ScalarCase {"inf", Kind::String, "inf"},
                                           ScalarCase {"nan", Kind::String, "nan"},
                                           ScalarCase {"yes", Kind::Bool, "true"},
                                           ScalarCase {"No", Kind::Bool, "false"},
                                           ScalarCase {"ON", Kind::Bool, "true"},
                                           ScalarCase {"off", Kind::Bool, "false"},
                                           ScalarCase {"Y", Kind::Bool, "true"},
                                           ScalarCase {"tRUE", Kind::String, "tRUE"},
                                           ScalarCase {"~", Kind::Null, ""},
                                           ScalarCase {"null", Kind::Null, ""},
                                           ScalarCase {"Null", Kind::Null, ""},
                                           ScalarCase {"NULL", Kind::Null, ""},
                                           ScalarCase {"", Kind::Null, ""},
                                           ScalarCase {"'null'", Kind::String, "null"},
                                           ScalarCase {"\"123\"", Kind::String, "123"},
                                           ScalarCase {"'true'", Kind::String, "true"},
                                           ScalarCase {"|\n  line\n", Kind::String, "line\n"},
                                           ScalarCase {">\n  a\n  b\n", Kind::String, "a b\n"},
                                           ScalarCase {"!!str 123", Kind::Int, "123"},
                                           ScalarCase {"! 123", Kind::String, "123"},
                                           ScalarCase {"\"a\\0b\"", Kind::String, std::string("a\0b", 3)},
                                           ScalarCase {"some text", Kind::String, "some text"}));

// Walks the value recursively and keeps members in their stored order, so comparisons also check
// key order. Types it doesn't handle, such as doubles and booleans, come out as "?".
std::string serialize(const rapidjson::Value& value)
{
    // Compact and unquoted, enough to compare shapes.
    std::string out;
    if (value.IsObject())
    {
        out += "{";
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        {
            // The explicit std::string makes the first + a concatenation; adding the member name
            // to a bare literal would be adding two pointers.
            out += std::string(it == value.MemberBegin() ? "" : ",") + it->name.GetString() + ":"
                   + serialize(it->value);
        }
        return out + "}";
    }
    if (value.IsArray())
    {
        out += "[";
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
        {
            out += (i == 0 ? "" : ",") + serialize(value[i]);
        }
        return out + "]";
    }
    if (value.IsString())
    {
        return value.GetString();
    }
    if (value.IsInt())
    {
        return std::to_string(value.GetInt());
    }
    return value.IsNull() ? "null" : "?";
}

TEST(Yml, ConvertsCollectionsKeysAndAliases)
{
    // Keys of a JSON object are strings, so the number 1 becomes "1" and a null key becomes
    // "null".
    EXPECT_EQ(serialize(yml::yamlStringToJson("1: a\n~: b\nk: [x, {y: z}]\ne: {}\nl: []")),
              "{1:a,null:b,k:[x,{y:z}],e:{},l:[]}");
    // A key twice is refused wherever it is, also when another document level repeats it.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>> {
             {"enabled: true\nx: 1\nenabled: false\n", "YAML key 'enabled' at line 3 is already set at line 1"},
             {"outputs:\n  - a: 1\n    b: 2\n    a: 3\n", "YAML key 'a' at line 4 is already set at line 2"},
             {"outputs: [1]\nname: n\noutputs: [2]\n", "YAML key 'outputs' at line 3 is already set at line 1"},
             {"{k: 1, 'k': 2}", "YAML key 'k' at line 1 is already set at line 1"}})
    {
        // The shared ending is added here to keep the table short. The last case shows that
        // quoting doesn't make a different key: k and 'k' are the same.
        EXPECT_THAT([&] { yml::yamlStringToJson(text); }, refusedWith(message + " of the same mapping")) << text;
    }
    // The same key in two separate mappings is no duplicate.
    EXPECT_EQ(serialize(yml::yamlStringToJson("a: {k: 1}\nb: {k: 2}")), "{a:{k:1},b:{k:2}}");

    auto shared = yml::yamlStringToJson("a: &s [1, 2]\nb: *s\nc: &n 5\nd: *n");
    EXPECT_EQ(serialize(shared), "{a:[1,2],b:[1,2],c:5,d:5}");
    // Changes one place where the alias was used; the other must keep its two elements.
    shared["a"].PushBack(3, shared.GetAllocator());
    EXPECT_EQ(serialize(shared["b"]), "[1,2]") << "each place of use holds its own copy";

    // A sequence can't serve as a key, which is a conversion error, while broken syntax is
    // reported as a parser error.
    EXPECT_THROW(yml::yamlStringToJson("[x]: c"), YAML::BadConversion);
    EXPECT_THROW(yml::yamlStringToJson("a: [1"), YAML::ParserException);
}

TEST(Yml, RefusesAliasCycles)
{
    // The texts checked with this message begin with the anchored collection, so they share one
    // position. The depth of the alias inside doesn't matter, since it is the collection
    // containing itself that is named.
    const std::string message =
        "YAML alias cycle: the collection at line 1, column 1 contains itself through an alias";
    EXPECT_THAT([] { yml::yamlStringToJson("&a [1, *a]"); }, refusedWith(message));
    EXPECT_THAT([] { yml::yamlStringToJson("&m {x: {y: [*m]}}"); }, refusedWith(message));
    EXPECT_THAT([] { yml::sortYamlKeys(YAML::Load("&m {x: {y: *m}}")); }, refusedWith(message));
    EXPECT_THAT([] { yml::formatYamlString("&m {x: {y: *m}}", true); }, refusedWith(message));
    EXPECT_THAT([] { yml::formatYamlString("&a [1, *a]", false); }, refusedWith(message));
    EXPECT_THAT([] { yml::formatYamlString("&m {x: [*m]}", true); }, refusedWith(message));
    // A cycle inside a key is found too. The key's collection starts after "? ", hence column 3.
    EXPECT_THAT([] { yml::formatYamlString("? &k [*k]\n: 1", false); },
                refusedWith("YAML alias cycle: the collection at line 1, column 3 contains itself through an alias"));

    YAML::Node built(YAML::NodeType::Map);
    // A node built in code comes from no text, so the expected message gives no line or column.
    built["self"] = built;
    rapidjson::Document document;
    EXPECT_THAT([&] { yml::yamlToJsonValue(built, document.GetAllocator()); },
                refusedWith("YAML alias cycle: a collection contains itself through an alias"));

    // Sharing without a cycle is fine; sorting copies maps and shares the rest.
    EXPECT_EQ(yml::formatYamlString("a: &s {k: 1}\nb: *s", false), "a: &1\n  k: 1\nb: *1");
    // The two maps are separate copies now, so the anchor on the map is gone. The scalar 1 inside
    // is still one shared node, and the output marks it with an anchor of its own.
    EXPECT_EQ(yml::formatYamlString("a: &s {k: 1}\nb: *s", true), "a:\n  k: &1 1\nb:\n  k: *1");
}

// Nested aliases, ten uses per level: a few hundred bytes that would expand
// to 10^8 nodes and more. The walk stops at its budget instead.
TEST(Yml, RefusesAliasesThatExpandPastTheNodeBudget)
{
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 8; ++level)
    {
        const auto previous = "*a" + std::to_string(level - 1);
        // Doubled braces are how fmt writes a literal brace; {0} is the level and {1} the alias of
        // the level below.
        bomb += fmt::format("a{0}: &a{0} {{k0: {1}, k1: {1}, k2: {1}, k3: {1}, k4: {1}, k5: {1}, k6: {1}, k7: {1}, "
                            "k8: {1}, k9: {1}}}\n",
                            level,
                            previous);
    }
    // A substring match, so the text around this part of the message is left open.
    const auto refused =
        ThrowsMessage<std::runtime_error>(testing::HasSubstr("YAML aliases expand to more than 200000 nodes"));
    EXPECT_THAT([&] { yml::yamlStringToJson(bomb); }, refused);
    EXPECT_THAT([&] { yml::formatYamlString(bomb, false); }, refused);

    // Five levels (about 10^5 nodes) are still converted.
    std::string fits = bomb.substr(0, bomb.find("a5:"));
    const auto document = yml::yamlStringToJson(fits);
    // Four steps from a4 lead through a3, a2 and a1 to a0, which holds the ten plain values.
    EXPECT_EQ(document["a4"]["k9"]["k9"]["k9"]["k9"].Size(), 10U);
}

TEST(Yml, NeedsExactlyOneDocument)
{
    // An empty text or one with only a comment holds no document at all, and it is refused with
    // the same message as two documents.
    const std::string message = "YAML string contains multiple documents, expected a single document.";
    for (const char* text : {"", "# only a comment\n", "a: 1\n---\nb: 2\n"})
    {
        EXPECT_THAT([&] { yml::yamlStringToJson(text); }, refusedWith(message)) << text;
    }

    // The process number keeps test runs that happen at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("yml_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const char* text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    EXPECT_EQ(serialize(yml::yamlFileToJson(write("one.yml", "name: out\nitems: [a]\n"))), "{name:out,items:[a]}");
    EXPECT_THAT([&] { yml::yamlFileToJson(write("two.yml", "a: 1\n---\nb: 2\n")); },
                refusedWith("YAML file contains multiple documents, expected a single document."));
    EXPECT_THROW(yml::yamlFileToJson((dir / "missing.yml").string()), YAML::BadFile);
    std::filesystem::remove_all(dir);
}

// On Linux ru_maxrss is given in KiB. It is a peak that never falls, so the difference of two
// readings shows only growth beyond what the process had already reached.
long peakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Appends whole units and never passes the limit, so the result can be a little shorter: ",[],]"
// has 5 bytes, and 64 KiB holds 13,107 of them, 65,535 bytes. The unit must not be empty, or the
// loop wouldn't end.
std::string repeated(const std::string& unit, size_t bytes)
{
    std::string text;
    while (text.size() + unit.size() <= bytes)
    {
        text += unit;
    }
    return text;
}

// The library loads empty documents without end from a token no node can
// start with; the child has an alarm so a regression fails instead of eating
// the machine's memory.
TEST(YmlDeathTest, RefusesTextsNoDocumentCanStartWith)
{
    const std::vector<std::string> texts {",",
                                          ",.inf",
                                          ",?]1",
                                          "[a],",
                                          "&x ,",
                                          "--- ,",
                                          repeated(",[],]", 64 * 1024),
                                          repeated("[", 32 * 1024) + repeated(",", 32 * 1024),
                                          repeated("[],", 64 * 1024)};
    // Runs in the death test's child, where each text must be refused quickly and with little
    // memory. The exit code carries the verdict: 0 if they all pass, 1 at the first that doesn't.
    const auto convertAll = [&]
    {
        ::alarm(10);
        for (const auto& text : texts)
        {
            const long before = peakKilobytes();
            const auto start = std::chrono::steady_clock::now();
            try
            {
                yml::yamlStringToJson(text);
                // Only the first 20 characters are printed, since some of the texts are 64 KiB
                // long. This line is reached only if the parser accepted the text.
                std::fprintf(stderr, "accepted '%.20s'\n", text.c_str());
                // Ends the child at once, without running destructors or exit handlers.
                std::_Exit(1);
            }
            catch (const YAML::ParserException&)
            {
            }
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const long grown = peakKilobytes() - before;
            // The memory limit is in KiB like the reading, so 64 * 1024 stands for 64 MiB. Time is
            // bounded as well, because a text could be refused only after long work.
            if (elapsed > std::chrono::seconds(1) || grown > 64 * 1024)
            {
                std::fprintf(stderr, "'%.20s': %ld KiB more\n", text.c_str(), grown);
                std::_Exit(1);
            }
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(convertAll(), ::testing::ExitedWithCode(0), "");

    EXPECT_THAT([] { yml::yamlStringToJson(","); },
                ThrowsMessage<YAML::ParserException>("yaml-cpp: error at line 1, column 1: did not find expected node "
                                                     "content"));
    // Here a document has already begun, so the comma is reported as a map that doesn't end
    // properly, at the comma's own line.
    EXPECT_THAT([] { yml::yamlStringToJson("a: 1\n,"); },
                ThrowsMessage<YAML::ParserException>("yaml-cpp: error at line 2, column 1: end of map not found"));
}

TEST(Yml, ConvertsJsonToYaml)
{
    rapidjson::Document document;
    // The name "a" appears twice on purpose: rapidjson keeps both members when parsing, so the
    // conversion has to settle on one. The value of "u" is the largest unsigned 64-bit integer and
    // doesn't fit in a signed one.
    document.Parse(R"({"d":0.1,"two":2.0,"a":1,"a":2,"big":3000000000,"u":18446744073709551615,"t":true,
                       "n":null,"e":"","list":[1,"x"],"obj":{}})");
    // JSON text has no literals for NaN and the infinities, so they are added to the document in
    // code.
    document.AddMember("nan", std::numeric_limits<double>::quiet_NaN(), document.GetAllocator());
    document.AddMember("ninf", -std::numeric_limits<double>::infinity(), document.GetAllocator());
    document.AddMember("inf", std::numeric_limits<double>::infinity(), document.GetAllocator());

    const YAML::Node node = yml::jsonValueToYaml(document);
    // Seventeen significant digits are enough to read the same double back. A whole number such as
    // 2.0 is written without a fraction.
    EXPECT_EQ(node["d"].Scalar(), "0.10000000000000001");
    EXPECT_EQ(node["two"].Scalar(), "2");
    // Of two members with the same name the later value wins, while the key stays where it first
    // appeared, as the list of keys below shows.
    EXPECT_EQ(node["a"].Scalar(), "2");
    EXPECT_EQ(node["big"].Scalar(), "3000000000");
    EXPECT_EQ(node["u"].Scalar(), "18446744073709551615");
    EXPECT_EQ(node["t"].Scalar(), "true");
    EXPECT_TRUE(node["n"].IsNull());
    // An empty string must remain a scalar and not turn into null, which is a separate value.
    EXPECT_TRUE(node["e"].IsScalar());
    EXPECT_EQ(node["e"].Scalar(), "");
    EXPECT_EQ(node["nan"].Scalar(), ".nan");
    EXPECT_EQ(node["ninf"].Scalar(), "-.inf");
    EXPECT_EQ(node["inf"].Scalar(), ".inf");
    EXPECT_TRUE(node["obj"].IsMap());
    EXPECT_EQ(node["list"].size(), 2U);

    std::vector<std::string> keys;
    // Walking a YAML map gives its keys in order of insertion, which is what the comparison below
    // relies on.
    for (const auto& entry : node)
    {
        keys.push_back(entry.first.Scalar());
    }
    EXPECT_EQ(keys, (std::vector<std::string> {"d", "two", "a", "big", "u", "t", "n", "e", "list", "obj", "nan", "ninf",
                                               "inf"}))
        << "a repeated name keeps its first place";

    // A scalar alone converts as it does inside a document.
    EXPECT_EQ(yml::jsonScalarToYaml(document["two"]).Scalar(), "2");
    EXPECT_EQ(yml::jsonScalarToYaml(document["nan"]).Scalar(), ".nan");
}

TEST(Yml, FormatsInBlockStyleAndSortsMapKeys)
{
    // Mixes block and flow style, with maps inside a map and inside a sequence, so both the
    // rewriting to block style and the depth of the sorting are tested.
    const std::string text = "b: 1\na:\n  d: [x, y]\n  c: {z: 1, y: 2}\nl:\n  - {q: 1, p: 2}\ne: {}\n";
    EXPECT_EQ(yml::formatYamlString(text, false),
              "b: 1\na:\n  d:\n    - x\n    - y\n  c:\n    z: 1\n    y: 2\nl:\n  - q: 1\n    p: 2\ne:\n  {}");
    // Keys are sorted at each level, also in maps that are items of a sequence. The items
    // themselves keep their order, because it carries meaning.
    EXPECT_EQ(yml::formatYamlString(text, true),
              "a:\n  c:\n    y: 2\n    z: 1\n  d:\n    - x\n    - y\nb: 1\ne:\n  {}\nl:\n  - q: 1\n    p: 2");
    EXPECT_EQ(yml::formatYamlString("", true), "");
    // Formatting reads the first document and ignores the next, whereas the conversion to JSON
    // refuses such a text.
    EXPECT_EQ(yml::formatYamlString("a: 1\n---\nb: 2\n", false), "a: 1") << "only the first document counts";

    // Formatting reports a syntax error as std::runtime_error with a prefix of its own, while the
    // conversion lets the parser's exception type through.
    EXPECT_THAT([] { yml::formatYamlString("a: [1", false); },
                refusedWith(
                    "Error parsing yml string: yaml-cpp: error at line 1, column 1: end of sequence flow not found"));
    // Sorting needs keys that can be read as text. A sequence as key fails in the conversion and a
    // null key as an invalid node, although the conversion to JSON accepts a null key.
    EXPECT_THROW(yml::sortYamlKeys(YAML::Load("[x]: 1")), YAML::BadConversion);
    EXPECT_THROW(yml::sortYamlKeys(YAML::Load("~: 1")), YAML::InvalidNode);
}
} // namespace
