// Tests of kelto-manager-certs' command line run as a program: usage, files, roles.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "certsHome.hpp"

namespace manager_certs::test
{
namespace
{
namespace pt = portald::testsupport;

// Runs the built program with many command lines and compares its exit status and its output with
// expected text, mostly row by row from tables. Tests that need files make their own CertsHome, so
// they share nothing on disk. The role tests have to be started as root, because they switch some
// runs to another user and expect the others to get past the root check. The last test calls
// runCheck directly, where it can hand in a size without building a bundle that large.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One row of the usage table. `out` and `err` are the expected beginnings of the two streams, not
// their whole content.
struct UsageCase
{
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

TEST(CertsCommandLine, UsageTableAndStatuses)
{
    const std::string usageHead = "Usage: kelto-manager-certs [-f <file>] [-H <home>] <command> [<argument>]\n";
    // Several rows pin down parsing order: help wins after an unknown command word, but an unknown
    // option before -h is still an error. In the row with -f followed by -H, the second word is
    // taken as the file name, which is why the message names -H as the missing file.
    const std::vector<UsageCase> cases {
        {{}, 1, "", "kelto-manager-certs: missing command\n" + usageHead},
        {{"-h"}, 0, usageHead, ""},
        {{"bogus", "--help"}, 0, usageHead, ""},
        {{"-x", "-h"}, 1, "", "kelto-manager-certs: unknown option '-x'\n"},
        {{"--"}, 1, "", "kelto-manager-certs: unknown option '--'\n"},
        {{"-V"}, 0, "kelto-manager-certs " KELTO_CERTS_VERSION "\n", ""},
        {{"-"}, 1, "", "kelto-manager-certs: '-' is not a kelto-manager-certs command\n"},
        {{"-f"}, 1, "", "kelto-manager-certs: -f needs an argument\n"},
        {{"--port"}, 1, "", "kelto-manager-certs: --port needs an argument\n"},
        {{"--port", "1", "inspect"}, 1, "",
         "kelto-manager-certs: '--master' and '--port' are only used with '--from-master'\n"},
        {{"--from-master", "stamp"}, 1, "",
         "kelto-manager-certs: '--from-master' takes no command, and 'stamp' was given\n"},
        {{"add", "a", "b"}, 1, "", "kelto-manager-certs: 'add' takes exactly one argument: the file to add\n"},
        {{"remove"}, 1, "", "kelto-manager-certs: 'remove' takes exactly one argument: the identity to remove\n"},
        {{"stamp", "x"}, 1, "", "kelto-manager-certs: 'stamp' takes no arguments\n"},
        {{"-f", "-H", "inspect"}, 2, "", "kelto-manager-certs: configuration file not found: -H\n"},
        {{"-f", "/tmp", "inspect"}, 2, "", "kelto-manager-certs: configuration file not found: /tmp\n"},
    };
    for (const auto& c : cases)
    {
        ToolRun run = runTool(c.arguments);
        std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(run.status, c.status) << shown;
        // Cutting the output to the expected length compares only the start, so a row can give the
        // first line of the help without repeating the rest.
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << shown;
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << shown;
        // Status 1 here means a usage error, and each of those prints the usage head somewhere in
        // the error text, not only for the missing command.
        if (c.status == 1)
        {
            EXPECT_TRUE(contains(run.err, usageHead)) << shown;
        }
    }
    // The exact length catches a change in the rest of the help text, which the rows above don't
    // compare.
    EXPECT_EQ(runTool({"-h"}).out.size(), 2508U);
}

TEST(CertsCommandLine, ConfigurationAndFileFailures)
{
    CertsHome home;
    pt::writeFile(home.home() / "bad.conf", "<kelto_config><nonsense/></kelto_config>");
    ToolRun invalid = runTool({"-f", (home.home() / "bad.conf").string(), "-H", home.home().string(), "inspect"});
    EXPECT_EQ(invalid.status, 2);
    EXPECT_TRUE(contains(invalid.err, "kelto-manager-certs: configuration is invalid: ")) << invalid.err;

    // CertsHome writes a configuration and a leaf but no bundle, so this run meets a missing
    // etc/ca.pem.
    ToolRun missing = runTool(home.args({"inspect"}));
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.err, "CA bundle not found or not readable: " + home.bundle().string())) << missing.err;

    // One byte over 1 MiB (1048576 + 1) is refused for its size. The next run, at exactly 1048576
    // bytes, is read in full and fails only because it contains no certificates, so the cap itself
    // is still allowed.
    home.writeBundle(std::string(1048577, 'x'));
    EXPECT_EQ(runTool(home.args({"check"})).err,
              "kelto-manager-certs: CA bundle is larger than the 1 MiB cap: " + home.bundle().string() + "\n");
    home.writeBundle(std::string(1048576, 'x'));
    EXPECT_EQ(runTool(home.args({"check"})).err, "kelto-manager-certs: check: no certificates\n");

    // An empty bundle can be read, which leaves the leaf as the only reason for inspect to fail.
    home.writeBundle("");
    pt::writeFile(home.leafPath(), "no certificate here\n");
    EXPECT_EQ(runTool(home.args({"inspect"})).err,
              "kelto-manager-certs: leaf certificate does not parse as a single certificate: " +
                  home.leafPath().string() + "\n");
}

// One refusal: the cluster settings, the command, whether it runs as nobody or as the test's own
// user, and the complete error text.
struct RoleCase
{
    std::string cluster;
    std::vector<std::string> arguments;
    bool asNobody;
    std::string err;
};

TEST(CertsCommandLine, RoleRefusals)
{
    // The second row breaks two rules at once, being neither root nor on a master. Its message
    // shows that the root check comes before the check of the node's role.
    const std::vector<RoleCase> cases {
        {"", {"stamp"}, true, "kelto-manager-certs: stamp: must run as root (euid 0)\n"},
        {"<node_type>worker</node_type><nodes>10.0.0.1</nodes>", {"add", "x"}, true,
         "kelto-manager-certs: add: must run as root (euid 0)\n"},
        {"<node_type>worker</node_type><nodes>10.0.0.1</nodes>", {"remove", "x"}, false,
         "kelto-manager-certs: remove: this node is a cluster worker; run 'kelto-manager-certs --from-master' "
         "instead\n"},
        {"", {"--from-master"}, true, "kelto-manager-certs: --from-master: must run as root (euid 0)\n"},
        {"", {"--from-master"}, false,
         "kelto-manager-certs: --from-master: this node is not a cluster worker (cluster.node_type is 'master'); "
         "publish here with 'kelto-manager-certs stamp'\n"},
    };
    for (const auto& c : cases)
    {
        CertsHome home(c.cluster);
        // A valid bundle is in place for every row, so the refusal can't come from a missing or
        // unreadable one.
        home.publish(pt::certificateList({&home.root}), 100);
        ToolRun run = runTool(home.args(c.arguments), c.asNobody ? std::optional<uid_t>(nobodyUid()) : std::nullopt);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CertsInspect, DescribesTheBundle)
{
    CertsHome home;
    home.writeBundle("");
    ToolRun empty = runTool(home.args({"inspect"}));
    EXPECT_EQ(empty.status, 0);
    // An empty file is no error for inspect, which reports generation 0, while check below rejects
    // the same file.
    EXPECT_EQ(empty.out, "publication: 0 (unpublished)\nvouched: no\n");
    EXPECT_EQ(runTool(home.args({"check"})).err, "kelto-manager-certs: check: no certificates\n");

    // Its validity ended 30 seconds ago. The expected -1 days shows that the remaining time is
    // rounded down: -30 s is a fraction of a day below zero and becomes -1, not 0.
    pt::Certificate expired = makeCa("expired", -30);
    home.publish(pt::certificateList({&home.root, &expired}), 1700000000);
    ToolRun listed = runTool(home.args({"inspect"}));
    EXPECT_EQ(listed.status, 0);
    const std::string rootIdentity = ca_bundle::identityOf(home.root.get());
    const std::string expiredIdentity = ca_bundle::identityOf(expired.get());
    EXPECT_TRUE(contains(listed.out, "subject: /CN=test root\nissuer: /CN=test root\nnotAfter: ")) << listed.out;
    // makeCa adds an hour to its 30 days, so the count still rounds down to 30 however long the
    // test takes within that hour.
    EXPECT_TRUE(contains(listed.out, " (30 days remaining)\nidentity: " + rootIdentity + "\nsignsLeaf: yes\n\n"))
        << listed.out;
    EXPECT_TRUE(contains(listed.out, " (-1 days remaining)\nidentity: " + expiredIdentity + "\nsignsLeaf: no\n\n"))
        << listed.out;
    EXPECT_TRUE(contains(listed.out, "publication: 1700000000\nvouched: yes\n")) << listed.out;
    // Check fails because of the expired certificate, though inspect just listed the same bundle
    // with status 0.
    ToolRun check = runTool(home.args({"check"}));
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(contains(check.err, "kelto-manager-certs: check: " + expiredIdentity + ": expired (notAfter "))
        << check.err;
}

TEST(CertsCheck, ReportsTheFirstProblem)
{
    CertsHome home;
    pt::CertificateRecipe endEntitySpec;
    endEntitySpec.commonName = "not a ca";
    // The recipe doesn't ask for a CA, so this certificate is validly signed by the root yet unfit
    // for the bundle.
    pt::Certificate endEntity = pt::makeCertificate(endEntitySpec, &home.root);
    std::vector<pt::Certificate> extra;
    // Six extras and the root make seven, one more than the limit of six.
    for (int i = 0; i < 6; ++i)
    {
        extra.push_back(makeCa("extra " + std::to_string(i)));
    }
    ca_bundle::CertificateList seven = pt::certificateList({&home.root});
    for (const auto& certificate : extra)
    {
        seven.push_back(certificate.share());
    }
    struct CheckCase
    {
        std::string bundle;
        int status;
        std::string err;
    };
    // The rows cover a good bundle, certificates without a block, too many certificates, one that
    // is not a CA, and a PEM frame with unreadable content, which counts as no certificates.
    const std::vector<CheckCase> cases {
        {publishedText(pt::certificateList({&home.root}), 5), 0, ""},
        {ca_bundle::serializeCertificates(pt::certificateList({&home.root})), 1,
         "kelto-manager-certs: check: no publication block (unpublished): portald serves it but tells agents this "
         "manager has no published bundle (generation 0); publish it with 'kelto-manager-certs stamp' (on a worker, "
         "'kelto-manager-certs --from-master')\n"},
        {publishedText(seven, 5), 1, "kelto-manager-certs: check: 7 certificates (max 6)\n"},
        {publishedText(pt::certificateList({&home.root, &endEntity}), 5), 1,
         "kelto-manager-certs: check: " + ca_bundle::identityOf(endEntity.get()) + ": not a CA\n"},
        {"-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n", 1,
         "kelto-manager-certs: check: no certificates\n"},
    };
    for (const auto& c : cases)
    {
        // Each row overwrites the bundle of the same home, so no row depends on the one before.
        home.writeBundle(c.bundle);
        ToolRun run = runTool(home.args({"check"}));
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}
} // namespace
} // namespace manager_certs::test

#include "certs_tool/bundleReport.hpp"

namespace manager_certs::test
{
namespace
{
// The third argument is the serialised size being judged, not the limit: 8191 is accepted and 8192
// is the first size refused. Both calls write to the same stream, which must still be empty after
// the first.
TEST(CertsCheck, SerialisedSizeLimit)
{
    CertsHome home;
    ca_bundle::ParsedBundle bundle = ca_bundle::parseBundle(publishedText(pt::certificateList({&home.root}), 5));
    std::ostringstream err;
    EXPECT_EQ(runCheck(bundle, home.leaf.get(), 8191, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(runCheck(bundle, home.leaf.get(), 8192, err), 1);
    EXPECT_EQ(err.str(), "kelto-manager-certs: check: 8192 bytes (max 8191)\n");
}
} // namespace
} // namespace manager_certs::test
