// Tests of kelto-manager-conf run as a program: usage, files, validate, get and dump.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "command_line.hpp"
#include "tool_runner.hpp"

using conf_tool::test::Outcome;
using conf_tool::test::Invocation;
using conf_tool::test::slurp;
using conf_tool::test::ToolHome;

namespace
{
// Runs the built program in a temporary home and compares exit status, standard output and
// standard error with exact text. Each test makes its own ToolHome, writes configuration files
// into its directory and calls run; the table-driven tests loop over a local Case list. Expected
// messages are spelled out with paths and line numbers, so a change in wording or in the layout of
// the sample texts must be carried over here.
const std::string kSamples = MANAGER_CONFIG_TEST_DATA;

const std::string kValid = "<kelto_config>\n"
                           "  <indexer><hosts><host>http://10.0.0.21:9200</host><host>http://10.0.0.22:9200</host>"
                           "</hosts></indexer>\n"
                           "  <cluster><node_type>worker</node_type><key>c98b62a9b6169ac5f67dae55ae4a9088</key>"
                           "</cluster>\n"
                           "</kelto_config>\n";

// The complete standard error of a usage failure: the message line, then the whole usage text.
std::string usageError(const std::string& message)
{
    return "kelto-manager-conf: " + message + "\n" + std::string(conf_tool::kUsage);
}

// Lays out JSON with the same kind of writer that dump uses, so a comparison depends on content
// and member order but not on the spacing of the sample file. The added newline matches the one
// dump prints last.
std::string pretty(const std::string& json)
{
    rapidjson::Document document;
    document.Parse(json.c_str());
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString()) + "\n";
}

// The credential files the sample master configuration names, in a
// configuration directory to bind over the real one.
testkit::PrivateMounts certificatesInPlace(const ToolHome& tool)
{
    // One byte of content is enough: validate accepts these files in
    // FileChecksAgainstTheCredentialDirectory, where only their presence is at stake.
    for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem", "indexer.pem", "indexer-key.pem"})
    {
        tool.dir().write(std::string("etc-kelto/certs/") + name, "x");
    }
    tool.dir().write("etc-kelto/kelto-manager.conf", slurp(kSamples + "/master.conf"));
    // These paths lie in the tool's temporary directory, so the result is of use only while tool
    // lives.
    return {tool.dir().path() / "etc-kelto", {}, tool.dir().path() / "scratch"};
}
} // namespace

TEST(ConfTool, UsageErrors)
{
    ToolHome tool;
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The last case has an unknown option before -h and still fails, because the first argument
    // that decides the outcome wins. HelpAndVersion covers the reverse order.
    const Case cases[] = {
        {{}, "missing command"},
        {{"validate", "now"}, "'validate' takes no arguments"},
        {{"dump", "x"}, "'dump' takes no arguments"},
        {{"get"}, "'get' takes exactly one key (e.g. cluster.node_type)"},
        {{"get", "a", "b"}, "'get' takes exactly one key (e.g. cluster.node_type)"},
        {{"show"}, "unknown command 'show'"},
        {{"--file=x", "validate"}, "unknown option '--file=x'"},
        {{"validate", "-f"}, "-f needs an argument"},
        {{"-x", "-h"}, "unknown option '-x'"},
    };
    for (const auto& c : cases)
    {
        auto outcome = tool.run(c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.message;
        // Usage errors leave standard output empty, so a script that captures it never takes the
        // usage text for a result.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, usageError(c.message));
    }
}

TEST(ConfTool, HelpAndVersion)
{
    ToolHome tool;
    // -h comes first, so the unknown -x after it is not reported.
    auto help = tool.run({"-h", "-x"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(conf_tool::kUsage));
    // Pins the length of the usage text; an edit that changes its length must update this number
    // too.
    EXPECT_EQ(conf_tool::kUsage.size(), 1087u);

    auto version = tool.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelto-manager-conf " KELTO_VERSION "\n");
}

TEST(ConfTool, FileThatCannotBeUsed)
{
    ToolHome tool;
    auto missing = (tool.dir().path() / "missing.conf").string();
    for (const char* command : {"validate", "get", "dump"})
    {
        std::vector<std::string> arguments {command, "-f", missing};
        if (std::string(command) == "get")
        {
            // Without a key, get would end in a usage error before the file is looked at.
            arguments.push_back("cluster");
        }
        auto outcome = tool.run(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "(1239): Configuration file not found: '" + missing + "'.\n");
    }
    // -f takes the next argument whatever it looks like.
    EXPECT_EQ(tool.run({"-f", "-h", "validate"}).err, "(1239): Configuration file not found: '-h'.\n");

    auto directory = tool.dir().path().string();
    // The directory exists, so this is the 1244 message about the file type and not the 1239 one
    // for a missing file.
    auto outcome = tool.run({"-f", directory, "dump"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "(1244): Invalid configuration at '/': configuration file cannot be read: " + directory
                  + ": not a regular file.\n");
}

TEST(ConfTool, ValidateListsEveryProblem)
{
    ToolHome tool;
    auto good = tool.dir().write("good.conf", kValid).string();
    // Here the options follow the command, and in the run on bad.conf they come before it; both
    // orders are accepted.
    auto valid = tool.run({"validate", "-f", good, "--skip-file-checks"});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, good + ": configuration is valid (referenced files not checked).\n");
    EXPECT_EQ(valid.err, "");

    auto bad = tool.dir()
                   .write("bad.conf",
                          "<kelto_config><remote><https><foo>1</foo>\n<port>70000</port></https></remote>\n"
                          "<indexer><hosts><host>http://a:9200</host></hosts></indexer></kelto_config>")
                   .string();
    auto invalid = tool.run({"--skip-file-checks", "-f", bad, "validate"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.out, "");
    EXPECT_EQ(invalid.err,
              "(1244): Invalid configuration at '/remote/https/foo' (" + bad
                  + ", line 1): unknown option (does not satisfy 'additionalProperties') [schema "
                    "/properties/remote/properties/https].\n"
                    "(1244): Invalid configuration at '/remote/https/port' ("
                  + bad + ", line 2): does not satisfy 'maximum' [schema /definitions/port].\n"
                  + "(1244): Invalid configuration at '/' (" + bad
                  + "): missing mandatory option (does not satisfy 'required'): cluster [schema /].\n");

    auto broken = tool.dir().write("broken.conf", "<kelto_config>\n<global>\n</kelto_config>").string();
    EXPECT_EQ(tool.run({"validate", "-f", broken}).err,
              "(1244): Invalid configuration at '/' (" + broken + "): invalid XML: Start-end tags mismatch (line 3).\n");
}

TEST(ConfTool, GetPrintsOneOption)
{
    ToolHome tool;
    auto file = tool.dir().write("worker.conf", kValid).string();
    struct Case
    {
        std::string key;
        int status;
        std::string out;
    };
    // Port 1516, hidden and kdb are not in kValid, so those rows show that get reads the effective
    // document, defaults included. The status 2 rows each stop the lookup differently: '01' is not
    // a canonical index, 2 is past the two hosts, x lies below a number, and the empty key and the
    // double dot look for a member with an empty name.
    const Case cases[] = {
        {"cluster.node_type", 0, "worker\n"},
        {"cluster.port", 0, "1516\n"},
        {"cluster.hidden", 0, "false\n"},
        {"indexer.hosts.1", 0, "http://10.0.0.22:9200\n"},
        {"indexer.hosts", 0, "[\"http://10.0.0.21:9200\",\"http://10.0.0.22:9200\"]\n"},
        {"kdb", 0, "{\"backup\":{\"global\":{\"enabled\":true,\"interval\":\"1d\",\"max_files\":3}}}\n"},
        {"indexer.hosts.01", 2, ""},
        {"indexer.hosts.2", 2, ""},
        {"cluster.port.x", 2, ""},
        {"no.such.key", 2, ""},
        {"", 2, ""},
        {"cluster..port", 2, ""},
    };
    for (const auto& c : cases)
    {
        auto outcome = tool.run({"-f", file, "--skip-file-checks", "get", c.key});
        EXPECT_EQ(outcome.status, c.status) << c.key;
        EXPECT_EQ(outcome.out, c.out) << c.key;
        // Status 2 comes with a message that repeats the key as typed; a found key leaves standard
        // error empty.
        EXPECT_EQ(outcome.err, c.status == 2 ? "kelto-manager-conf: '" + c.key + "' is not set\n" : "") << c.key;
    }
}

TEST(ConfTool, DumpPrintsTheEffectiveDocument)
{
    ToolHome tool;
    auto outcome = tool.run({"dump", "--skip-file-checks", "-f", kSamples + "/worker.conf"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, pretty(slurp(kSamples + "/worker.effective.json")));
    // Checks the layout without relying on pretty: remote comes first and the indent is four
    // spaces. The 20 characters are 2 for the brace line, 16 for the remote line and 2 of the next
    // indent.
    EXPECT_EQ(outcome.out.substr(0, 20), "{\n    \"remote\": {\n  ");
}

// A dump is JSON a strict reader takes, or there is none and the problem is named.
TEST(ConfTool, DumpIsStrictUtf8OrRefused)
{
    ToolHome tool;
    const auto withName = [&](const std::string& file, const std::string& name)
    {
        std::string text = kValid;
        text.replace(text.find("<cluster>") + 9, 0, "<name>" + name + "</name>");
        return tool.dir().write(file, text).string();
    };
    struct Case
    {
        std::string name;
        std::string problem; // empty: dumped
    };
    // The first name mixes raw UTF-8 with character references and must be dumped. The others must
    // be refused: a byte 0xFF never occurs in UTF-8, 9999999 is above the highest code point
    // 1114111, and D800 is a surrogate, not a character.
    const Case cases[] = {
        {"caf\xc3\xa9-&#x1F600;-&#233;", ""},
        {"a\xff" "b", "invalid UTF-8"}, // split, or the escape would take the b in
        {"a&#9999999;b", "invalid character reference"},
        {"a&#xD800;b", "invalid character reference"},
    };
    for (const auto& c : cases)
    {
        const auto named = withName("named.conf", c.name);
        const auto outcome = tool.run({"dump", "--skip-file-checks", "-f", named});
        if (c.problem.empty())
        {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            rapidjson::Document document;
            // By default RapidJSON does not check the encoding while parsing; this flag makes
            // invalid UTF-8 in the output a parse error.
            document.Parse<rapidjson::kParseValidateEncodingFlag>(outcome.out.c_str());
            ASSERT_FALSE(document.HasParseError()) << outcome.out;
            // The raw and the referenced e-acute end up as the same two bytes, and 1F600 becomes
            // the four bytes f0 9f 98 80.
            EXPECT_STREQ(document["cluster"]["name"].GetString(), "caf\xc3\xa9-\xf0\x9f\x98\x80-\xc3\xa9");
        }
        else
        {
            EXPECT_EQ(outcome.status, 1) << c.name;
            EXPECT_EQ(outcome.out, "") << c.name;
            EXPECT_EQ(outcome.err,
                      "(1244): Invalid configuration at '/' (" + named + "): invalid XML: " + c.problem + " (line 3).\n")
                << c.name;
        }
    }
}

// The certificate path is relative and the file does not exist, so the error message shows which
// home was put in front of it. That makes the order of the home's sources visible from outside.
TEST(ConfTool, HomeForRelativePaths)
{
    ToolHome tool;
    auto file = tool.dir()
                    .write("relative.conf",
                           "<kelto_config><remote><https><certificate>etc/c.pem</certificate><key>etc/k.pem</key>"
                           "</https></remote><indexer><hosts><host>http://a:9200</host></hosts></indexer>"
                           "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster></kelto_config>")
                    .string();
    // Keeps the first line only, so further problems in the same file do not matter to these
    // checks.
    auto firstProblem = [&](const Invocation& invocation)
    {
        auto err = tool.run(invocation).err;
        return err.substr(0, err.find('\n'));
    };
    auto notFound = [&file](const std::string& path)
    {
        return "(1244): Invalid configuration at '/remote/https/certificate' (" + file + ", line 1): file not found: "
               + path
               + " (bin/kelto-manager-first-start makes the manager's own certificates where they are missing; "
                 "provide any other file yourself).";
    };
    // Without -H or the variable, the home is the parent of the program's bin/.
    EXPECT_EQ(firstProblem({{"validate", "-f", file}, {}, {}}), notFound((tool.home() / "etc/c.pem").string()));
    // An empty variable acts like an unset one.
    EXPECT_EQ(firstProblem({{"validate", "-f", file}, std::string(), {}}), notFound((tool.home() / "etc/c.pem").string()));
    EXPECT_EQ(firstProblem({{"validate", "-f", file}, std::string("/srv/env"), {}}), notFound("/srv/env/etc/c.pem"));
    // An empty -H gives way to the variable; in the next check a non-empty -H beats it.
    EXPECT_EQ(firstProblem({{"validate", "-H", "", "-f", file}, std::string("/srv/env"), {}}),
              notFound("/srv/env/etc/c.pem"));
    EXPECT_EQ(firstProblem({{"validate", "-H", "/srv/opt", "-f", file}, std::string("/srv/env"), {}}),
              notFound("/srv/opt/etc/c.pem"));
}

TEST(ConfTool, FileChecksAgainstTheCredentialDirectory)
{
    ToolHome tool;
    auto mounts = certificatesInPlace(tool);

    // An empty -f reads the default file.
    auto valid = tool.run({{"-f", "", "validate"}, {}, mounts});
    EXPECT_EQ(valid.err, "");
    EXPECT_EQ(valid.out, KELTO_CONFIG_DIR "/kelto-manager.conf: configuration is valid.\n");
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(tool.run({{"get", "indexer.ssl.key"}, {}, mounts}).out, KELTO_CONFIG_DIR "/certs/indexer-key.pem\n");

    std::filesystem::remove(tool.dir().path() / "etc-kelto/certs/portald-key.pem");
    const std::string notFound = "file not found: " KELTO_CONFIG_DIR "/certs/portald-key.pem (bin/kelto-manager-"
                                 "first-start makes the manager's own certificates where they are missing; provide "
                                 "any other file yourself).\n";
    auto invalid = tool.run({{"validate"}, {}, mounts});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err,
              "(1244): Invalid configuration at '/remote/https/key' (" KELTO_CONFIG_DIR "/kelto-manager.conf, line 18): "
                  + notFound + "(1244): Invalid configuration at '/auth/ssl_manager_key' (" KELTO_CONFIG_DIR
                  "/kelto-manager.conf, line 28): " + notFound);
    // dump checks referenced files as validate does, and fails on the same missing key.
    EXPECT_EQ(tool.run({{"dump"}, {}, mounts}).status, 1);
    EXPECT_EQ(tool.run({{"validate", "--skip-file-checks"}, {}, mounts}).status, 0);
    // The key file is still gone; get succeeds only because the checks are skipped.
    EXPECT_EQ(tool.run({{"get", "cluster.node_name", "--skip-file-checks"}, {}, mounts}).out, "master-01\n");
}
