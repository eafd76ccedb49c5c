// Tests of the output definitions: file reads, normalising and the whole tree check.
#include <cmstore/outputs.hpp>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "errorText.hpp"

#include "tempDir.hpp"

namespace
{
namespace fs = std::filesystem;

// A name and the enabled flag are enough for a valid definition. Several tests write this same
// text to more than one file, so those files define the same output name.
constexpr auto VALID = "name: output/file/0\nenabled: true\n";

TEST(ReadOutputFilesTest, ReordersKeysAndSkipsOtherFiles)
{
    TempDir dir;
    // Here enabled comes first and name last, so the order expected below cannot simply be the
    // file's own.
    writeText(dir.path() / "a.yml", "enabled: true\noutputs:\n  - file: {path: /x}\ncheck: $a == 1\nname: output/a/0\n");
    writeText(dir.path() / "b.yaml", VALID);
    // Broken YAML under an upper-case suffix: parsing it would raise an error, so the test passes
    // only if the suffix match is case-sensitive.
    writeText(dir.path() / "c.YML", "not: [valid");
    writeText(dir.path() / "README", "text");
    // A directory whose name ends in .yml must be passed over too.
    fs::create_directory(dir.path() / "sub.yml");

    auto documents = cm::store::readOutputFiles(dir.path());
    ASSERT_EQ(documents.size(), 2U);
    // Directory iteration has no fixed order, so the documents are sorted before they are checked
    // by index. Their texts first differ after "output/", where "a" sorts before "file".
    std::sort(documents.begin(), documents.end(), [](const auto& l, const auto& r) { return l.str() < r.str(); });
    EXPECT_EQ(documents[0].str(), R"({"name":"output/a/0","check":"$a == 1","enabled":true,"outputs":[{"file":{"path":"/x"}}]})");
    EXPECT_EQ(documents[1].str(), R"({"name":"output/file/0","enabled":true})");
}

TEST(ReadOutputFilesTest, FirstBadFileIsReported)
{
    // Each row is the whole text of one file and the start of its error. The '{}' stands for the
    // file's path, which is known only once the row's temporary directory exists.
    const struct
    {
        std::string text, error;
    } cases[] = {
        {"\n  \t\r\n", "Output file '{}' is empty"},
        {"- name: output/a/0\n", "Output file '{}' does not hold an output definition"},
        {"enabled: true\n", "Output file '{}' has no 'name'"},
        {"name: output/a/0\n", "Invalid output file '{}': Output document /enabled is not a boolean or does not exist"},
        {"name: output/a\nenabled: true\n",
         "Invalid output file '{}': Asset name 'output/a' must have exactly 3 parts 'output/<name>/<version>'"},
        {"name: decoder/a/0\nenabled: true\n",
         "Invalid output file '{}': Asset name 'decoder/a/0' must start with prefix 'output'"},
        {"name: output/a b/0\nenabled: true\n",
         "Invalid output file '{}': Invalid output name 'output/a b/0': Invalid resource name: 'output/a b/0'"},
        {"name: output/a/0\nenabled: true\nextra: 1\n", "Invalid output file '{}': unknown key 'extra'"},
        {"name: [x\n", "Failed to parse output file '{}': "},
    };
    for (const auto& c : cases)
    {
        // A new directory for each row keeps one bad file from hiding the error of another.
        TempDir dir;
        const auto file = dir.path() / "out.yml";
        writeText(file, c.text);
        // fmt::runtime is needed because the format text comes from the table and cannot be
        // checked at compile time.
        const auto expected = fmt::format(fmt::runtime(c.error), file.string());
        const auto error = errorText([&] { cm::store::readOutputFiles(dir.path()); });
        // Only as many characters as expected are compared, because the last row ends where the
        // parser's own reason begins.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << c.text;
    }

    TempDir dir;
    writeText(dir.path() / "one.yml", VALID);
    writeText(dir.path() / "two.yml", VALID);
    const auto error = errorText([&] { cm::store::readOutputFiles(dir.path()); });
    const auto one = (dir.path() / "one.yml").string();
    const auto two = (dir.path() / "two.yml").string();
    // Either file may be read first, so both orders of the two paths are accepted.
    EXPECT_TRUE(error == fmt::format("Output files '{}' and '{}' define the same output 'output/file/0'", one, two)
                || error == fmt::format("Output files '{}' and '{}' define the same output 'output/file/0'", two, one))
        << error;
}

TEST(NormalizeOutputDocumentTest, KeepsOnlyKnownKeysAndStageShapes)
{
    // Keys to be dropped stand at three levels: metadata and unknown in the document, more beside
    // first_of, and other inside a first_of entry. The keys that stay are also out of order, so
    // one comparison covers both filtering and ordering.
    const json::Json document(R"({"metadata":{"a":1},"id":"o1","check":"x","enabled":false,"name":"output/a/0",
        "outputs":[{"first_of":[{"check":"c","then":[1],"other":2}],"more":1},{"file":{}}],
        "definitions":{"d":1},"parents":["p"],"unknown":true})");
    EXPECT_EQ(cm::store::normalizeOutputDocument(document).str(),
              R"({"name":"output/a/0","parents":["p"],"definitions":{"d":1},"check":"x",)"
              R"("outputs":[{"first_of":[{"check":"c","then":[1]}]},{"file":{}}],"enabled":false,"id":"o1"})");

    // Five of the six documents have no name and are still refused for something else, so this
    // function does not report a missing name ahead of those errors.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"name":1,"enabled":true})", "Output document /name is not a string"},
        {R"({"enabled":true,"id":2})", "Output document /id is not a string"},
        {R"({"enabled":true,"outputs":[1]})", "Output outputs array contains invalid element type, expected object"},
        {R"({"enabled":true,"outputs":[{"first_of":[1]}]})",
         "Output first_of array contains invalid element type, expected object"},
        {R"({"enabled":"yes"})", "Output document /enabled is not a boolean or does not exist"},
        {R"({"enabled":true,"outputs":[{"first_of":"text"}]})", "Output document first_of is not an array"},
    };
    for (const auto& [text, error] : refused)
    {
        // The init capture gives the lambda a variable of its own, since before C++20 a structured
        // binding could not be captured directly.
        EXPECT_EQ(errorText([&text = text] { cm::store::normalizeOutputDocument(json::Json(text)); }), error) << text;
    }
}

// One tree grows step by step and each check relies on what the earlier steps left on disk, so the
// order of the blocks matters.
TEST(LoadOutputsFromDirectoryTest, ChecksTheWholeTree)
{
    TempDir dir;
    const auto root = dir.path();
    EXPECT_EQ(cm::store::loadOutputsFromDirectory("relative/outputs"),
              "Outputs path 'relative/outputs' is not an absolute path to a directory");
    EXPECT_EQ(cm::store::loadOutputsFromDirectory(root / "missing"),
              "Outputs path '" + (root / "missing").string() + "' is not an absolute path to a directory");

    // space_a is valid in itself, so the error can only be about the missing default directory.
    fs::create_directory(root / "space_a");
    writeText(root / "space_a" / "o.yml", VALID);
    EXPECT_EQ(cm::store::loadOutputsFromDirectory(root),
              "Outputs directory '" + (root / "default").string() + "' does not exist");

    // Creates default with the same output name that space_a already has. The tree is then
    // accepted, so names have to be unique within one directory and not across directories.
    writeText(root / "default" / "o.yml", VALID);
    writeText(root / "notes.txt", "ignored");
    EXPECT_EQ(cm::store::loadOutputsFromDirectory(root), std::nullopt);

    // Writing the README creates space_b without any output file, which is an error, while
    // notes.txt directly under the root was ignored.
    writeText(root / "space_b" / "README", "no outputs");
    EXPECT_EQ(cm::store::loadOutputsFromDirectory(root),
              "Outputs directory '" + (root / "space_b").string()
                  + "' holds no output file: add one or remove the directory");
    // Without this removal the next check could meet the error about space_b instead.
    fs::remove_all(root / "space_b");

    // The valid o.yml is still beside it: one bad file is enough to fail the whole tree.
    writeText(root / "space_a" / "bad.yml", "enabled: true\n");
    EXPECT_EQ(cm::store::loadOutputsFromDirectory(root),
              "Output file '" + (root / "space_a" / "bad.yml").string() + "' has no 'name'");
}
} // namespace
