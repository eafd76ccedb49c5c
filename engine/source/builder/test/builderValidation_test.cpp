// Tests of the builder's validation of integrations, assets and policies.
#include <string>

#include <gtest/gtest.h>

#include "builderContent.hpp"

namespace
{
using cm::store::dataType::Integration;
using cm::store::dataType::Policy;

// An absent error means the validation passed. Flattening both results to text lets one EXPECT_EQ
// cover either and print the actual message on a mismatch.
std::string outcome(const std::optional<base::Error>& error)
{
    return error ? error->message : "valid";
}

// The defaults give an enabled integration with no KVDBs and no default parent, so a case spells
// out just what it varies. The name is fixed, which is why the expected messages below all say
// 'int-x'.
Integration integrationOf(std::vector<std::string> decoders,
                          std::vector<std::string> kvdbs = {},
                          std::optional<std::string> defaultParent = std::nullopt,
                          bool enabled = true)
{
    return Integration("i-x", "int-x", enabled, "security", std::move(defaultParent), std::move(kvdbs),
                       std::move(decoders), true);
}

// Each policy built here carries the enrichment "unknown-enrichment", so the case that expects
// "valid" also shows that validatePolicy does not refuse an enrichment name it cannot resolve.
Policy policyOf(std::string root,
                std::vector<std::string> integrations = {},
                std::vector<std::string> filters = {},
                std::vector<std::string> outputs = {})
{
    return Policy("p", true, std::move(root), std::move(integrations), std::move(filters), {"unknown-enrichment"},
                  std::move(outputs), "prod", "", false, false, true);
}

class BuilderValidation : public ::testing::Test
{
protected:
    BuilderValidation()
    {
        writePolicyContent(services.content);
        builder = services.makeBuilder();
        reader = services.content.reader();
    }

    // Declared first so that it is destroyed last: the builder and the reader below both come from
    // it.
    BuilderServices services;
    std::shared_ptr<builder::Builder> builder;
    std::shared_ptr<cm::store::ICMStoreNSReader> reader;
};
} // namespace

TEST_F(BuilderValidation, Integrations)
{
    const struct
    {
        const char* what;
        // The two cases with several unknown ids or with a disabled integration pin rules. Of
        // 'd-a' and 'd-b' the first one listed is reported, and a disabled integration passes
        // although none of its ids exist.
        Integration integration;
        std::string result;
    } cases[] = {
        {"valid", integrationOf({"d-root", "d-web"}, {"k-hosts"}, "d-root"), "valid"},
        {"disabled with nothing real", integrationOf({"d-a", "d-b"}, {"k-a"}, "d-a", false), "valid"},
        {"two unknown decoders", integrationOf({"d-root", "d-a", "d-b"}),
         "Failed to resolve name for decoder with uuid='d-a' for integration 'int-x': Resource with UUID 'd-a' does "
         "not exist"},
        {"unknown KVDB", integrationOf({"d-root"}, {"k-a"}),
         "Failed to resolve name for KVDB with uuid='k-a' for integration 'int-x': Resource with UUID 'k-a' does not "
         "exist"},
        {"KVDB that is an asset", integrationOf({"d-root"}, {"d-web"}),
         "Error accessing KVDB 'decoder/web/0' (uuid='d-web') for integration 'int-x': "},
        {"unknown default parent", integrationOf({"d-root"}, {}, "d-gone"), "Resource with UUID 'd-gone' does not exist"},
    };
    for (const auto& c : cases)
    {
        const auto result = outcome(builder->validateIntegration(reader, c.integration));
        // An expected text that ends in ": " is a prefix: what follows it in the real message is
        // not pinned here. In this table that applies to the KVDB id that belongs to a decoder;
        // the other cases must match in full.
        if (c.result.ends_with(": "))
        {
            EXPECT_TRUE(result.starts_with(c.result)) << c.what << ": " << result;
        }
        else
        {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
}

TEST_F(BuilderValidation, Assets)
{
    // The full validation looks the parent up through the reader and refuses it. The shallow one
    // takes no reader, so the same document passes there.
    const json::Json orphan(R"({"name": "decoder/orphan/0", "parents": ["decoder/gone/0"], "map": [{"host.name": "x"}]})");
    EXPECT_EQ(outcome(builder->validateAsset(reader, orphan)),
              "Parent 'decoder/gone/0' referenced by asset 'decoder/orphan/0' does not exist.");
    EXPECT_EQ(outcome(builder->validateAssetShallow(orphan)), "valid");

    const json::Json child(R"({"name": "decoder/child/0", "parents": ["decoder/web/0"]})");
    EXPECT_EQ(outcome(builder->validateAsset(reader, child)), "valid");
    // The type is read from the first part of a name, and "thing" is not a known one. The message
    // names the parent, not the asset being validated.
    const json::Json typeless(R"({"name": "decoder/child/0", "parents": ["thing/web/0"]})");
    EXPECT_EQ(outcome(builder->validateAsset(reader, typeless)),
              "Asset type could not be determined from name: thing/web/0");

    // An unknown stage is found while building the asset itself, so the shallow and the full
    // validation give the same text.
    const json::Json broken(R"({"name": "decoder/broken/0", "nostage": 1})");
    EXPECT_EQ(outcome(builder->validateAsset(reader, broken)), "Could not find builder for stage 'nostage'");
    EXPECT_EQ(outcome(builder->validateAssetShallow(broken)), "Could not find builder for stage 'nostage'");
    // Validation builds have no origin space: they check the file name and
    // never open a channel.
    const json::Json file(R"({"name": "output/f/0", "enabled": true, "outputs": [{"file": "x"}]})");
    EXPECT_EQ(outcome(builder->validateAssetShallow(file)), "valid");
    EXPECT_EQ(outcome(builder->validateAsset(reader, file)), "valid");
    // Must stay after both validations of the file output, as it checks that neither left anything
    // in the channels directory.
    EXPECT_TRUE(std::filesystem::is_empty(services.channels()));
    // The dot in "a.log" is outside the allowed characters, while the "x" above passes.
    const json::Json badFile(R"({"name": "output/f/0", "outputs": [{"file": "a.log"}]})");
    EXPECT_EQ(outcome(builder->validateAssetShallow(badFile)),
              "Stage 'outputs' failed to build output 'file': Channel name can only contain alphanumeric characters, "
              "underscores, and dashes");
}

TEST_F(BuilderValidation, Policies)
{
    const struct
    {
        const char* what;
        // The failing cases each break one reference and keep the root valid, except the two that
        // test the root. A root failure comes back as the plain lookup error; integrations,
        // filters and outputs are wrapped with the uuid and the policy's name. With "i-web" before
        // "i-gone", the message must name the second.
        Policy policy;
        std::string result;
    } cases[] = {
        {"valid, unknown enrichment", policyOf("d-root", {"i-web"}, {"f-pre"}, {"o-all"}), "valid"},
        {"unknown root", policyOf("d-gone"), "Resource with UUID 'd-gone' does not exist"},
        {"empty root", policyOf(""), "Resource with UUID '' does not exist"},
        {"unknown integration", policyOf("d-root", {"i-web", "i-gone"}),
         "Failed to resolve integration with uuid='i-gone' referenced by policy 'policy_ns': Integration with UUID "
         "'i-gone' does not exist"},
        {"unknown filter", policyOf("d-root", {}, {"f-gone"}),
         "Failed to resolve filter with uuid='f-gone' referenced by policy 'policy_ns': Resource with UUID 'f-gone' "
         "does not exist"},
        {"unknown output", policyOf("d-root", {}, {}, {"o-gone"}),
         "Failed to resolve output with uuid='o-gone' referenced by policy 'policy_ns': Resource with UUID 'o-gone' "
         "does not exist"},
    };
    for (const auto& c : cases)
    {
        // Messages are compared whole here, so an expected text that ends in ": " has no special
        // meaning as it does for integrations.
        EXPECT_EQ(outcome(builder->validatePolicy(reader, c.policy)), c.result) << c.what;
    }
}
