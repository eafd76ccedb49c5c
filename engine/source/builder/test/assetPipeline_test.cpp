// Tests of a decoder from test/data built with the real stages and run on events.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <defs/definitions.hpp>

#include "fixture.hpp"
#include "helpers.hpp"
#include "policy/assetBuilder.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
// test/data/decoder.json built with the real stages.
base::FormulaPtr buildDecoder(BuildFixture& fixture)
{
    // Helpers and stages have to be registered before the asset is built, because the build looks
    // up a builder for each stage in the document.
    registerFakeHelpers(*fixture.registry);
    registerStages(*fixture.registry, fixture.schema);

    std::ifstream file(KELTO_TEST_DATA_DIR "/decoder.json");
    std::stringstream text;
    // A file that could not be opened leaves text empty rather than raising an error here.
    text << file.rdbuf();
    builder::policy::AssetBuilder assetBuilder(fixture.ctx, std::make_shared<defs::DefinitionsBuilder>());
    // These two values come back in the expected events under kelto.integration.
    assetBuilder.getContext().integrationName = "net";
    assetBuilder.getContext().integrationCategory = "network";
    auto asset = assetBuilder(json::Json(text.str()));
    // A mismatch marks the test as failed but does not stop it, so the decoder is still returned
    // and run.
    EXPECT_EQ(asset.parents, (std::vector<base::Name> {"decoder/root/0"}));
    return asset.expression;
}
} // namespace

TEST(AssetPipeline, DecoderRunsOnEvents)
{
    BuildFixture fixture;
    const auto decoder = buildDecoder(fixture);

    const struct
    {
        const char* event;
        // Where this is false, the expected event equals the input: an event that the decoder does
        // not apply to must come out without partial writes, even if its message could be parsed.
        bool applies;
        const char* after;
    } cases[] = {
        {R"({"message": "10.0.0.1:514", "b": "B"})", true,
         R"({"message": "10.0.0.1:514", "b": "B", "source": {"ip": "10.0.0.1", "port": 514},
             "o": {"x": "B", "y": 514}, "a": "decoded",
             "kelto": {"integration": {"category": "network", "name": "net", "decoders": ["decoder/syslog-ip/0"]}}})"},
        // The second alternative; the first normalize block's check fails, the second block's
        // object keeps the member it could write.
        {R"({"message": "10.0.0.1", "b": "B"})", true,
         R"({"message": "10.0.0.1", "b": "B", "source": {"ip": "10.0.0.1"}, "o": {"x": "B"}, "a": "decoded",
             "kelto": {"integration": {"category": "network", "name": "net", "decoders": ["decoder/syslog-ip/0"]}}})"},
        {R"({"message": "10.0.0.1", "b": "skip"})", false, R"({"message": "10.0.0.1", "b": "skip"})"},
        {R"({"message": "not an address"})", false, R"({"message": "not an address"})"},
    };
    for (const auto& c : cases)
    {
        Runner runner(c.event);
        EXPECT_EQ(runner(decoder), c.applies) << c.event;
        // Compared as JSON values, so the spaces and line breaks in the table do not matter.
        EXPECT_EQ(runner.event(), json::Json(c.after)) << c.event;
    }
}
