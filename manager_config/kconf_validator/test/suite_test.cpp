// The official draft-4 test suite: every case must get the suite's verdict in
// both modes. Groups whose schema refers outside itself are skipped.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <kconf_validator/validator.hpp>

namespace
{
using kconf_validator::Mode;

// Reads and parses one suite file named relative to KCONF_SUITE_DIR. It hands back an array in
// every case, so the caller can iterate without checking for failure.
rapidjson::Document readSuiteFile(const std::string& name)
{
    const std::string path = std::string(KCONF_SUITE_DIR) + "/" + name;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document document;
    document.Parse(text.str().c_str());
    // One test covers a file that did not open, text that is not JSON, and JSON whose top level is
    // not an array.
    if (!in || document.HasParseError() || !document.IsArray())
    {
        ADD_FAILURE() << "cannot read the suite file " << path;
        // The failure above does not stop the test, so the document becomes an empty array here.
        // The caller's GetArray() then has something valid to walk over and simply finds no
        // groups.
        document.SetArray();
    }
    return document;
}

// The parameter is a suite file name, so each file listed in the instantiation below runs as a
// test of its own.
class Draft4Suite : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Draft4Suite, AgreesWithEveryCase)
{
    const auto groups = readSuiteFile(GetParam());
    int checked = 0;
    int skipped = 0;
    for (const auto& group : groups.GetArray())
    {
        const std::string description = group["description"].GetString();
        // Held in an optional because the schema is built inside the try block but used after it.
        std::optional<kconf_validator::Schema> schema;
        try
        {
            schema.emplace(group["schema"]);
        }
        catch (const std::runtime_error& e)
        {
            // The match is on the exception's text, so rewording that message in the validator
            // would turn the skipped groups into failures.
            if (std::string(e.what()).find("is outside the schema") != std::string::npos)
            {
                ++skipped; // remote reference
                continue;
            }
            ADD_FAILURE() << description << ": " << e.what();
            continue;
        }
        for (const auto& test : group["tests"].GetArray())
        {
            const bool expected = test["valid"].GetBool();
            const auto label = description + " / " + test["description"].GetString();
            for (const auto mode : {Mode::FirstFailure, Mode::ContinueOnErrors})
            {
                // One compiled schema serves all the cases of its group and both modes, so this
                // also exercises repeated use of the same object.
                const auto result = schema->validate(test["data"], mode);
                EXPECT_EQ(result.valid, expected) << label;
                // The report and the keyword must agree with the verdict: both empty for a valid
                // document, both filled for an invalid one, whichever mode ran.
                EXPECT_EQ(result.report.ObjectEmpty(), expected) << label;
                EXPECT_EQ(result.keyword.empty(), expected) << label;
            }
            // Counts cases, not validations: a case run in both modes adds one, while `skipped`
            // counts whole groups.
            ++checked;
        }
    }
    // Guards against a test that passes because it looked at nothing, for example when the file
    // holds an empty array.
    EXPECT_GT(checked + skipped, 0);
    RecordProperty("skipped_groups", skipped);
}

INSTANTIATE_TEST_SUITE_P(Keywords,
                         Draft4Suite,
                         ::testing::Values("additionalItems.json",
                                           "additionalProperties.json",
                                           "allOf.json",
                                           "anyOf.json",
                                           "default.json",
                                           "definitions.json",
                                           "dependencies.json",
                                           "enum.json",
                                           "items.json",
                                           "maxItems.json",
                                           "maxLength.json",
                                           "maxProperties.json",
                                           "maximum.json",
                                           "minItems.json",
                                           "minLength.json",
                                           "minProperties.json",
                                           "minimum.json",
                                           "multipleOf.json",
                                           "not.json",
                                           "oneOf.json",
                                           "pattern.json",
                                           "patternProperties.json",
                                           "properties.json",
                                           "ref.json",
                                           "required.json",
                                           "type.json",
                                           "uniqueItems.json"),
                         [](const auto& info)
                         {
                             // GoogleTest does not accept a dot in a parameter name, so
                             // "maxItems.json" becomes "maxItems".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });
} // namespace
