// Tests of the cross-field rules: certificates, ports, route prefixes and credential
// files, under private mounts.
#include <gtest/gtest.h>

#include "conversion.hpp"
#include "cross_field_rules.hpp"
#include <testkit/privateMounts.hpp>
#include "temp_dir.hpp"

using namespace manager_config;
using manager_config::test::config;
using manager_config::test::TempDir;

namespace
{
// Feeds short XML bodies to the cross-field rules and compares the resulting problems, order
// included. rules() converts a body, applies the defaults to a copy and passes both forms to
// checkCrossFieldRules, with options that switch the file checks and give the directory for
// relative paths. These two constants fill in sections a body lacks, so that a test writes only
// what it is about. Tests of file rules create their files in a TempDir, and the one on the
// indexer's CA also runs under private mounts.
const std::string kIndexer = "<indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>";
const std::string kCluster = "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key></cluster>";

const std::vector<std::filesystem::path> kSystemBundles {
    "/etc/ssl/certs/ca-certificates.crt",     "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem", "/usr/share/ssl/certs/ca-bundle.crt",
    "/usr/local/share/certs/ca-root-nss.crt", "/etc/ssl/cert.pem",
};

// The rules' problems for a configuration body (the required sections added
// where it lacks them).
Problems rules(const std::string& body, const LoadOptions& options = {false, {}})
{
    rapidjson::Document written;
    Problems ignored;
    // The search is for the bare opening tag, so a body that brings its own section must write it
    // without attributes or it gets a second one.
    auto indexer = body.find("<indexer>") == std::string::npos ? kIndexer : "";
    auto cluster = body.find("<cluster>") == std::string::npos ? kCluster : "";
    // Conversion problems go to a list that is not returned, so the comparisons see only what the
    // rules report.
    parseXmlText(config(body + indexer + cluster), written, ignored);
    rapidjson::Document effective;
    // The copy has to be made before the defaults are applied: written must keep showing which
    // values the body itself gave.
    effective.CopyFrom(written, effective.GetAllocator());
    applyDefaults(schemaDocument(), schemaDocument(), effective, effective.GetAllocator());
    return checkCrossFieldRules(effective, written, options);
}

// Matches the exact path and keeps the order; a problem at a list item such as
// "/indexer/ssl/certificate_authorities/0" is not found under the path of its list.
Problems at(const Problems& problems, const std::string& path)
{
    Problems found;
    for (const auto& problem : problems)
    {
        if (problem.path == path)
        {
            found.push_back(problem);
        }
    }
    return found;
}

// Comparisons cover the whole message, so this text has to change together with the rule's
// wording.
std::string notFound(const std::string& path)
{
    return "file not found: " + path
           + " (bin/kelto-manager-first-start makes the manager's own certificates where they are missing; provide "
             "any other file yourself)";
}

// KELTO_CONFIG_DIR is a string literal joined at compile time, so the expected text follows the
// configured directory.
std::string outside(const std::string& path)
{
    return path + " is outside " KELTO_CONFIG_DIR "/certs, the only place the credential resolver accepts it "
                  "(the manager refuses to start)";
}

// An empty result means no problems, which lets the mount test compare plain strings.
std::string joined(const Problems& problems)
{
    std::string text;
    for (const auto& problem : problems)
    {
        text += problem.toString() + "\n";
    }
    return text;
}
} // namespace

TEST(CrossFieldRules, CertificateAndKeyAreWrittenTogether)
{
    // The problem is placed at the missing half: only the key is written, so the path names the
    // certificate.
    EXPECT_EQ(rules("<remote><https><key>/etc/kelto-manager/certs/k.pem</key></https></remote>"),
              (Problems {{"/remote/https/certificate", "certificate and key must be set together"}}));
    EXPECT_EQ(rules("<auth><ssl_manager_cert>/etc/kelto-manager/certs/c.pem</ssl_manager_cert></auth>"),
              (Problems {{"/auth/ssl_manager_key", "certificate and key must be set together"}}));
    // The values need not name real files, because file checks are off by default in rules().
    EXPECT_TRUE(rules("<remote><https><certificate>a</certificate><key>b</key></https></remote>").empty());
    EXPECT_TRUE(rules("").empty());
}

// Only a whole segment equal to "." or ".." is refused, and two of them in one prefix still give
// one problem. Segments that merely begin with dots, as in "/a/.b/..c/", and the empty segment in
// "/a//b/" pass.
TEST(CrossFieldRules, RoutePrefixSegments)
{
    const Problems dotted {{"/remote/https/global_prefix", "'.' and '..' path segments are not allowed"}};
    EXPECT_EQ(rules("<remote><https><global_prefix>/a/../b/./</global_prefix></https></remote>"), dotted);
    EXPECT_EQ(rules("<remote><https><global_prefix>/.</global_prefix></https></remote>"), dotted);
    EXPECT_TRUE(rules("<remote><https><global_prefix>/a//b/</global_prefix></https></remote>").empty());
    EXPECT_TRUE(rules("<remote><https><global_prefix>/a/.b/..c/</global_prefix></https></remote>").empty());
}

// The problem is placed at the later listener and names the first one on that port. Defaults take
// part: writing 1516 for the legacy listener alone already collides with the cluster's default, so
// "/cluster/port" is reported although the body never mentions it. A listener that is switched off
// claims no port. For the enrollment port that means a disabled <auth>, remote_enrollment set to
// no, or no legacy enrollment.
TEST(CrossFieldRules, ListenerPorts)
{
    struct Case
    {
        const char* body;
        Problems expected;
    };
    const Case cases[] = {
        // Defaults: HTTPS 1517 and cluster 1516 only.
        {"", {}},
        {"<remote><legacy><port>1517</port></legacy></remote>",
         {{"/remote/https/port", "port 1517 is already used by /remote/legacy/port"}}},
        {"<remote><legacy><port>1516</port></legacy></remote>",
         {{"/cluster/port", "port 1516 is already used by /remote/legacy/port"}}},
        {"<remote><legacy><enabled>no</enabled><port>1516</port></legacy></remote>", {}},
        // The enrollment port follows the legacy listener unless written.
        {"<remote><legacy/></remote><auth><port>1516</port></auth>",
         {{"/cluster/port", "port 1516 is already used by /auth/port"}}},
        {"<auth><port>1516</port></auth>", {}},
        {"<auth><port>1516</port><legacy_enrollment>yes</legacy_enrollment></auth>",
         {{"/cluster/port", "port 1516 is already used by /auth/port"}}},
        {"<remote><legacy/></remote><auth><port>1516</port><legacy_enrollment>no</legacy_enrollment></auth>", {}},
        {"<remote><legacy/></remote><auth><port>1516</port><disabled>yes</disabled></auth>", {}},
        {"<remote><legacy/></remote><auth><port>1516</port><remote_enrollment>no</remote_enrollment></auth>", {}},
        // Three on one port: both later ones name the first.
        {"<remote><legacy><port>1516</port></legacy><https><port>1516</port></https></remote>",
         {{"/remote/https/port", "port 1516 is already used by /remote/legacy/port"},
          {"/cluster/port", "port 1516 is already used by /remote/legacy/port"}}},
        // A value of the wrong type is no port.
        {"<remote><https><port>x1516</port></https></remote><cluster><port>x1516</port></cluster>", {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(rules(c.body), c.expected) << c.body;
    }
}

TEST(CrossFieldRules, FileRulesAreSkippedWithoutFileChecks)
{
    // The body names missing files and a key outside the certs directory; with the first option
    // false, neither existence nor location is tested.
    EXPECT_TRUE(rules("<remote><https><certificate>/nowhere/c.pem</certificate><key>/nowhere/k.pem</key></https></remote>"
                      "<indexer><ssl><key>/tmp/k.pem</key></ssl></indexer>",
                      {false, {}})
                    .empty());
}

TEST(CrossFieldRules, CredentialFilesMustBeRegularFiles)
{
    TempDir home;
    home.write("etc/cert.pem", "x");
    // A link to a regular file must be accepted, while a directory is reported with the same
    // message as a missing file.
    std::filesystem::create_symlink(home.path() / "etc/cert.pem", home.path() / "etc/link.pem");
    std::filesystem::create_directories(home.path() / "etc/dir.pem");

    // Relative texts are resolved against the directory in the second option, which is why the
    // message below shows a path under it.
    auto problems = rules("<auth><ssl_agent_ca>etc/cert.pem</ssl_agent_ca></auth>"
                          "<remote><https><ca>etc/link.pem</ca><ca_certificate>etc/dir.pem</ca_certificate></https></remote>",
                          {true, home.path()});
    // Only single paths are looked at, since the defaults and the location rule can add further
    // problems to the list.
    EXPECT_TRUE(at(problems, "/auth/ssl_agent_ca").empty());
    EXPECT_TRUE(at(problems, "/remote/https/ca").empty());
    auto directory = (home.path() / "etc/dir.pem").string();
    EXPECT_EQ(at(problems, "/remote/https/ca_certificate").front(),
              (Error {"/remote/https/ca_certificate", notFound(directory)}));
    // The defaults name the listener's files, so they are tested too.
    EXPECT_EQ(at(problems, "/remote/https/certificate").front().message, notFound(KELTO_CONFIG_DIR "/certs/portald.pem"));
}

// Calls the check directly and creates no files, so only the form of the path counts. Accepted is
// a plain file name right under certs, or an empty text. Subdirectories, a trailing slash and dot
// segments are refused, even "/certs/../certs/key.pem", which leads back to the same directory.
// The "/certsx" row shows that the directory name must match in full. A relative path depends on
// the home directory, with or without a slash at its end.
TEST(CrossFieldRules, CredentialLocation)
{
    struct Case
    {
        const char* text;
        const char* home;
        bool accepted;
    };
    const Case cases[] = {
        {"", "", true},
        {KELTO_CONFIG_DIR "/certs/indexer-key.pem", "", true},
        {KELTO_CONFIG_DIR "/certs/sub/key.pem", "", false},
        {KELTO_CONFIG_DIR "/certs/../certs/key.pem", "", false},
        {KELTO_CONFIG_DIR "/certs/", "", false},
        {KELTO_CONFIG_DIR "/certs/..", "", false},
        {KELTO_CONFIG_DIR "/certs/.", "", false},
        {KELTO_CONFIG_DIR "/certsx/key.pem", "", false},
        {"/tmp/key.pem", "", false},
        {"certs/key.pem", KELTO_CONFIG_DIR, true},
        {"certs/key.pem", KELTO_CONFIG_DIR "/", true},
        {"certs/key.pem", "/opt/kelto-manager", false},
    };
    for (const auto& c : cases)
    {
        auto problem = checkCredentialLocation(c.text, "/indexer/ssl/key", {true, c.home});
        EXPECT_EQ(!problem.has_value(), c.accepted) << c.text << " under " << c.home;
    }
    // The message shows the path after it was joined to the home directory, not the text as
    // written.
    EXPECT_EQ(checkCredentialLocation("certs/key.pem", "/indexer/ssl/key", {true, "/opt/kelto-manager"}),
              (Error {"/indexer/ssl/key", outside("/opt/kelto-manager/certs/key.pem")}));
}

TEST(CrossFieldRules, LocationRuleCoversTheIndexerAndTheDaemonsCredentials)
{
    // The files really exist, so what is wrong with them is their place and not their absence.
    TempDir files;
    auto cert = files.write("c.pem", "x").string();
    auto key = files.write("k.pem", "x").string();
    auto problems = rules("<remote><https><certificate>" + cert + "</certificate><key>" + key + "</key>"
                          "<ca_certificate>" + cert + "</ca_certificate><ca>" + cert + "</ca></https></remote>"
                          "<auth><ssl_manager_cert>" + cert + "</ssl_manager_cert><ssl_manager_key>" + key
                          + "</ssl_manager_key></auth>"
                          "<indexer><ssl><certificate_authorities><ca>" + cert + "</ca><ca>" KELTO_CONFIG_DIR
                          "/certs/root-ca.pem</ca></certificate_authorities><key>" + key + "</key></ssl></indexer>",
                          {true, {}});
    // The order is part of the comparison: indexer first, then remote, then auth. The second CA of
    // the list lies under certs, so only item 0 appears. The <ca> of <https> has the same outside
    // path but is not expected here, as the location rule does not cover it.
    Problems expected {
        {"/indexer/ssl/certificate_authorities/0", outside(cert)},
        {"/indexer/ssl/key", outside(key)},
        {"/remote/https/certificate", outside(cert)},
        {"/remote/https/key", outside(key)},
        {"/remote/https/ca_certificate", outside(cert)},
        {"/auth/ssl_manager_cert", outside(cert)},
        {"/auth/ssl_manager_key", outside(key)},
    };
    Problems located;
    for (const auto& problem : problems)
    {
        // Selecting by message text drops the "file not found" problems, which depend on what the
        // machine running the test has under the configuration directory.
        if (problem.message.find(" is outside ") != std::string::npos)
        {
            located.push_back(problem);
        }
    }
    EXPECT_EQ(located, expected);
}

TEST(CrossFieldRules, IndexerCaNeedsAListItemOrASystemBundle)
{
    const std::string https = "<indexer><hosts><host>https://indexer:9200</host></hosts></indexer>";
    const std::string message
        = "no certificate authority to verify the indexer with: the list is empty, a host uses https and this system "
          "has no CA bundle (set it to the CA that issued the indexer's certificate)";
    TempDir root;
    auto configDir = root.path() / "config";
    std::filesystem::create_directories(configDir / "certs");
    for (const char* name : {"portald.pem", "portald-key.pem", "root-ca.pem"})
    {
        root.write(std::string("config/certs/") + name, "x");
    }
    // Takes a body and returns its problems as text, with file checks on and no home directory.
    auto run = [&](const std::string& body)
    {
        // The bodies name files under KELTO_CONFIG_DIR while the test fills only configDir, so the
        // rules have to run inside the mounts to find them.
        return testkit::inPrivateMounts(
            {configDir, kSystemBundles, root.path() / "scratch"},
            [&] { return joined(rules(body, {true, {}})); });
    };
    // Only the rules' problems remain: the certificates exist in place.
    EXPECT_EQ(run(""), "");
    // All three conditions meet here: an https host, an empty list and no system bundle. The http
    // host in the call before gave no problem.
    EXPECT_EQ(run(https), "/indexer/ssl/certificate_authorities: " + message + "\n");
    // The scheme is matched in lower case, so this spelling does not trigger the rule.
    EXPECT_EQ(run("<indexer><hosts><host>HTTPS://indexer:9200</host></hosts></indexer>"), "");
    EXPECT_EQ(run("<indexer><hosts><host>http://indexer:9200</host></hosts><ssl><certificate_authorities>"
                  "<ca>" KELTO_CONFIG_DIR "/certs/root-ca.pem</ca></certificate_authorities></ssl></indexer>"),
              "");
    // The same https host with one listed CA is enough to satisfy the rule.
    EXPECT_EQ(run("<indexer><hosts><host>https://indexer:9200</host></hosts><ssl><certificate_authorities>"
                  "<ca>" KELTO_CONFIG_DIR "/certs/root-ca.pem</ca></certificate_authorities></ssl></indexer>"),
              "");

    // With a system bundle in place the rule stays quiet.
    std::error_code error;
    // This part runs outside the mounts and so depends on the machine: without the first bundle it
    // is skipped. The overload with an error code keeps a failed lookup from throwing.
    if (std::filesystem::is_regular_file(kSystemBundles.front(), error))
    {
        // Only this path is tested, because the machine may lack the default certificates and
        // report those.
        EXPECT_TRUE(at(rules(https, {true, {}}), "/indexer/ssl/certificate_authorities").empty());
    }
}
