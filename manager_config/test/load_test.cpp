// Tests of the configuration's load: file reads, error texts, sections, stages.
#include <cstring>

#include <gtest/gtest.h>

#include <manager_config/manager_config.hpp>

#include "conversion.hpp"
#include "temp_dir.hpp"

using namespace manager_config;
using manager_config::test::readData;
using manager_config::test::TempDir;

namespace
{
// Exercises the public entry points on text and on files written to a temporary directory.
// readFile yields the text or an error; parse and loadDocument yield a document or the first
// error; validate and validateFile yield the list of problems. The stages run in order: size and
// XML, conversion, schema, then rules across fields and files, and the tests fix which stage
// speaks first. This body has just enough to load without problems.
const std::string kRequired = "<indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>"
                              "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>";
// Turns off the checks of files named in the configuration, so the tests using it do not depend on
// what is on the disk.
const LoadOptions kNoFileChecks {false, {}};

std::string text(const std::string& body)
{
    return "<kelto_config>" + body + "</kelto_config>";
}

// A configuration of exactly `size` bytes.
std::string ofSize(std::size_t size)
{
    auto head = "<kelto_config>" + kRequired + "<!--";
    const std::string tail = "--></kelto_config>";
    // The size must cover head and tail, or the unsigned subtraction wraps round. Unlike a bare
    // comment, the result holds the required options and so loads.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// Takes the result by value and returns a copy of its error. A success becomes an error with the
// message "<loaded>", so a comparison with an expected error fails with readable output instead of
// throwing.
Error errorOf(std::variant<Document, Error> result)
{
    auto* error = std::get_if<Error>(&result);
    return error == nullptr ? Error {"", "<loaded>"} : *error;
}
} // namespace

TEST(ReadFile, SizeCapAndUnreadablePaths)
{
    TempDir dir;
    auto atCap = dir.write("cap.conf", ofSize(1048576));
    EXPECT_EQ(std::get<std::string>(readFile(atCap)).size(), 1048576u);
    EXPECT_EQ(load(atCap, kNoFileChecks), std::nullopt);

    auto over = dir.write("over.conf", ofSize(1048577));
    // Reading from a path adds the path to the message; the same limit hit by parse or validate on
    // text has no path to name.
    EXPECT_EQ(std::get<Error>(readFile(over)),
              (Error {"", "configuration file larger than 1048576 bytes: " + over.string()}));
    EXPECT_EQ(errorOf(parse(ofSize(1048577), kNoFileChecks)), (Error {"", "configuration file larger than 1048576 bytes"}));
    EXPECT_EQ(validate(ofSize(1048577), kNoFileChecks), (Problems {{"", "configuration file larger than 1048576 bytes"}}));

    auto missing = dir.path() / "missing.conf";
    auto throughFile = atCap / "x.conf";
    EXPECT_EQ(std::get<Error>(readFile(missing)), (Error {"", "configuration file not found: " + missing.string()}));
    // Using a regular file as a directory is reported like a missing file.
    EXPECT_EQ(std::get<Error>(readFile(throughFile)), (Error {"", "configuration file not found: " + throughFile.string()}));
    // A directory exists but cannot be read as a file, so the system's error text is added.
    EXPECT_EQ(std::get<Error>(readFile(dir.path())),
              (Error {"", "configuration file cannot be read: " + dir.path().string() + ": " + std::strerror(EISDIR)}));
    EXPECT_EQ(validateFile(missing, kNoFileChecks), (Problems {{"", "configuration file not found: " + missing.string()}}));

    auto empty = dir.write("empty.conf", "");
    // An empty file is a successful read; the failure comes later, from the XML parser. The error
    // then names the file, while its line stays only in the message.
    EXPECT_EQ(std::get<std::string>(readFile(empty)), "");
    EXPECT_EQ(errorOf(loadDocument(empty, kNoFileChecks)),
              (Error {"", "invalid XML: No document element found (line 1)", empty.string()}));
}

TEST(Load, ErrorText)
{
    EXPECT_EQ((Error {"", "no path"}).toString(), "no path");
    EXPECT_EQ((Error {"/auth/port", "bad"}).toString(), "/auth/port: bad");
    // The parts come in the order file, line, path, message. An empty file or path and a line of 0
    // are left out together with their separators.
    EXPECT_EQ((Error {"/auth/port", "bad", "/etc/k.conf", 7}).toString(), "/etc/k.conf, line 7: /auth/port: bad");
    EXPECT_EQ((Error {"", "bad", "/etc/k.conf"}).toString(), "/etc/k.conf: bad");
    EXPECT_EQ((Error {"/auth/port", "bad", "", 7}).toString(), "line 7: /auth/port: bad");
}

// A problem of a file names it, with the line of the element it is about: an element written twice by
// its second copy, a list item by its place, a default no element sets by the element above it.
TEST(Load, AProblemOfAFileNamesItAndTheLineOfItsElement)
{
    TempDir dir;
    const std::string hosts = "<indexer>\n<hosts>\n<host>http://127.0.0.1:9200</host>\n<host>ftp://x</host>\n"
                              "</hosts>\n</indexer>\n";
    const std::string goodHosts = "<indexer>\n<hosts>\n<host>http://127.0.0.1:9200</host>\n</hosts>\n</indexer>\n";
    const std::string cluster = "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>\n";
    const struct
    {
        std::string body;
        std::string path;
        std::size_t line;
    } cases[] {
        {hosts + cluster, "/indexer/hosts/1", 5},
        {hosts + cluster + "<remote>\n<https>\n<port>1517</port>\n<port>2</port>\n</https>\n</remote>\n",
         "/remote/https/port", 12},
        {goodHosts + cluster + "\n<remote>\n<legacy><port>1516</port></legacy></remote>\n", "/cluster/port", 7},
        {goodHosts, "", 0},
    };
    for (const auto& [body, path, line] : cases)
    {
        SCOPED_TRACE(body);
        auto file = dir.write("lines.conf", "<kelto_config>\n" + body + "</kelto_config>\n");
        const auto problem = errorOf(loadDocument(file, kNoFileChecks));
        EXPECT_EQ(problem.path, path) << problem.toString();
        EXPECT_EQ(problem.file, file.string());
        EXPECT_EQ(problem.line, line) << problem.toString();
        // Must stop the test when the list is empty, because front() on an empty list is
        // undefined.
        ASSERT_FALSE(validateFile(file, kNoFileChecks).empty());
        EXPECT_EQ(validateFile(file, kNoFileChecks).front().line, line);
    }
}

TEST(Load, EffectiveDocumentReadsBySection)
{
    auto loaded = parse(readData("worker.conf"), kNoFileChecks);
    // The streamed text is evaluated only when the assertion fails; on success std::get<Error>
    // would throw.
    ASSERT_TRUE(std::holds_alternative<Document>(loaded)) << std::get<Error>(loaded).toString();
    const auto& document = std::get<Document>(loaded);
    EXPECT_TRUE(hasSection(document, "cluster"));
    // Names are matched against top-level sections only; a dotted name is not followed as a path,
    // and getString answers it with an empty string.
    EXPECT_FALSE(hasSection(document, "cluster.node_type"));
    EXPECT_EQ(getString(document, "cluster.node_type"), "");
    EXPECT_EQ(getString(document, "nothing"), "");
    EXPECT_EQ(getString(document, "logging"), R"({"log_format":["plain"]})");
    EXPECT_EQ(serialize(document), manager_config::test::compact(readData("worker.effective.json")));

    // The reference above still refers to the object inside the variant, now moved from. It then
    // has a null json(), and getString on it gives an empty string instead of failing.
    Document moved(std::move(std::get<Document>(loaded)));
    EXPECT_EQ(document.json(), nullptr);
    EXPECT_EQ(getString(document, "logging"), "");
    EXPECT_TRUE(hasSection(moved, "logging"));
}

TEST(Load, FirstProblemStopsAtTheFirstStage)
{
    // Two conversion problems and a schema problem.
    auto body = "<remote>x<https><port>1</port><port>2</port><foo/></https></remote>" + kRequired;
    // parse reports just the first problem, whereas validate below goes on and lists both
    // conversion problems before the schema one.
    EXPECT_EQ(errorOf(parse(text(body), kNoFileChecks)), (Error {"/remote", "unexpected text content"}));
    EXPECT_EQ(validate(text(body), kNoFileChecks),
              (Problems {{"/remote", "unexpected text content"},
                         {"/remote/https/port", "duplicate element <port>"},
                         {"/remote/https/foo",
                          "unknown option (does not satisfy 'additionalProperties') [schema "
                          "/properties/remote/properties/https]"}}));
}

TEST(Load, CrossFieldProblemsOnePerPath)
{
    // The certificate is an object (a schema problem) and the key stands
    // alone (a cross-field problem on the same path).
    auto body = "<remote><https><certificate><x/></certificate><key>k.pem</key></https></remote>" + kRequired;
    auto problems = validate(text(body), kNoFileChecks);
    // Both stages object to the certificate, but a path already reported is not reported again, so
    // the schema's type message is the one kept.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, "/remote/https/certificate");
    EXPECT_NE(problems[0].message.find("'type'"), std::string::npos);

    // Rule 1 and the file rule both name the certificate: the first stays.
    TempDir home;
    auto keyOnly = "<remote><https><key>/nowhere/k.pem</key></https></remote>" + kRequired;
    // With file checks on, the list may also hold problems at other paths, so the loop counts
    // those at the certificate path alone.
    auto withFiles = validate(text(keyOnly), {true, home.path()});
    ASSERT_FALSE(withFiles.empty());
    EXPECT_EQ(withFiles[0], (Error {"/remote/https/certificate", "certificate and key must be set together"}));
    int certificateProblems = 0;
    for (const auto& problem : withFiles)
    {
        certificateProblems += problem.path == "/remote/https/certificate";
    }
    EXPECT_EQ(certificateProblems, 1);
    EXPECT_EQ(errorOf(parse(text(keyOnly), {true, home.path()})), withFiles[0]);
}

TEST(Load, LoadGivesTheSameErrorAsLoadDocument)
{
    TempDir dir;
    auto good = dir.write("good.conf", text(kRequired));
    EXPECT_EQ(load(good, kNoFileChecks), std::nullopt);
    auto bad = dir.write("bad.conf", text(kRequired + "<remote><legacy><port>1516</port></legacy></remote>"));
    const Error expected {"/cluster/port", "port 1516 is already used by /remote/legacy/port", bad.string(), 1};
    EXPECT_EQ(load(bad, kNoFileChecks), expected);
    EXPECT_EQ(errorOf(loadDocument(bad, kNoFileChecks)), expected);
}
