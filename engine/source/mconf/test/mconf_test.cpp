// Tests of the manager configuration access against written files: defaults, log formats,
// replacing loads and validation.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <mconf/mconf.hpp>
#include <testutils/tempDir.hpp>

namespace
{
namespace fs = std::filesystem;

class MconfTest : public ::testing::Test
{
protected:
    // The loaded configuration is held for the whole process, not by the fixture, so without this
    // a document from one test would still be loaded in the next.
    void TearDown() override { mconf::unload(); }

    // A configuration file with the required sections and `body`.
    fs::path write(const std::string& name, const std::string& body, const std::string& cluster = "")
    {
        auto file = m_dir / name;
        std::ofstream(file) << "<kelto_config>" << body
                            << "<indexer><hosts><host>http://127.0.0.1:9200</host></hosts></indexer>"
                               "<cluster><key>c98b62a9b6169ac5f67dae55ae4a9088</key>"
                            << cluster << "</cluster></kelto_config>";
        return file;
    }

    // Has to come before `m_dir`, which is initialised from its path.
    const testutils::TempDir m_tmp {"kelto-mconf"};
    const fs::path m_dir {m_tmp.path()};
};
} // namespace

TEST_F(MconfTest, NothingLoaded)
{
    EXPECT_EQ(mconf::defaultConfigPath(), fs::path(KELTO_CONFIG_DIR "/kelto-manager.conf"));
    EXPECT_FALSE(mconf::isLoaded());
    EXPECT_EQ(mconf::getSection("indexer"), "");
    auto format = mconf::getLogFormat();
    EXPECT_TRUE(format.plain);
    EXPECT_FALSE(format.json);
    auto cluster = mconf::getClusterInfo();
    EXPECT_EQ(cluster.name, "");
    EXPECT_EQ(cluster.node_name, "");
}

TEST_F(MconfTest, LoadedDocumentAnswersWithItsDefaults)
{
    mconf::load(m_dir, write("a.conf", "", "<node_name>worker-7</node_name>"));
    ASSERT_TRUE(mconf::isLoaded());
    // The file sets only the host; the empty `ssl` members are filled in from defaults.
    EXPECT_EQ(mconf::getSection("indexer"),
              R"({"hosts":["http://127.0.0.1:9200"],"ssl":{"certificate_authorities":[],"certificate":"","key":""}})");
    // Names are not paths: a dotted one finds nothing although the cluster section is loaded.
    EXPECT_EQ(mconf::getSection("cluster.node_type"), "");
    auto cluster = mconf::getClusterInfo();
    // The file gives no cluster name, so this is the default one, unlike the empty name when
    // nothing is loaded.
    EXPECT_EQ(cluster.name, "kelto");
    EXPECT_EQ(cluster.node_name, "worker-7");
    EXPECT_TRUE(mconf::getLogFormat().plain);
    EXPECT_FALSE(mconf::getLogFormat().json);

    mconf::unload();
    EXPECT_FALSE(mconf::isLoaded());
    EXPECT_EQ(mconf::getClusterInfo().name, "");
}

TEST_F(MconfTest, LogFormats)
{
    struct Case
    {
        const char* formats;
        bool plain;
        bool json;
    };
    // Neither the order nor a space after the comma matters, and `json` alone switches plain off.
    const Case cases[] = {{"json", false, true}, {"plain, json", true, true}, {"json,plain", true, true}, {"plain", true, false}};
    for (const auto& c : cases)
    {
        // Each round overwrites the same file and loads it over the previous document, with no
        // unload between.
        mconf::load(m_dir, write("f.conf", std::string("<logging><log_format>") + c.formats + "</log_format></logging>"));
        auto format = mconf::getLogFormat();
        EXPECT_EQ(format.plain, c.plain) << c.formats;
        EXPECT_EQ(format.json, c.json) << c.formats;
    }
}

TEST_F(MconfTest, SecondLoadReplacesAndFailedLoadKeepsTheFirst)
{
    mconf::load(m_dir, write("first.conf", "", "<name>first</name>"));
    mconf::load(m_dir, write("second.conf", "", "<name>second</name>"));
    EXPECT_EQ(mconf::getClusterInfo().name, "second");

    // The port is above the maximum in the schema, so the load fails on content, not on reading
    // the file.
    auto bad = write("bad.conf", "<remote><https><port>70000</port></https></remote>");
    try
    {
        mconf::load(m_dir, bad);
        // Reached only if load() did not throw. The try block is used because the exact text is
        // compared as well.
        ADD_FAILURE() << "the load succeeded";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ(std::string(error.what()),
                  bad.string()
                      + ", line 1: /remote/https/port: does not satisfy 'maximum' [schema "
                        "/properties/remote/properties/https/properties/port]");
    }
    EXPECT_EQ(mconf::getClusterInfo().name, "second");

    // A file that does not exist throws too, and the document held before stays loaded.
    EXPECT_THROW(mconf::load(m_dir, m_dir / "missing.conf"), std::runtime_error);
    EXPECT_TRUE(mconf::isLoaded());
}

TEST_F(MconfTest, ValidateRunsTheFileChecksThatLoadSkips)
{
    // Both paths are relative and resolve against the home directory given to validate(), as the
    // full path in the expected message shows.
    auto file = write("files.conf",
                      "<remote><https><certificate>etc/missing.pem</certificate><key>etc/missing-key.pem</key>"
                      "</https></remote>");
    auto problem = mconf::validate(m_dir, file);
    // Stops the test here if there is no error text, since the next check dereferences the
    // optional.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem,
              file.string() + ", line 1: /remote/https/certificate: file not found: "
                  + (m_dir / "etc/missing.pem").string()
                  + " (bin/kelto-manager-first-start makes the manager's own certificates where they are missing; "
                    "provide any other file yourself)");
    EXPECT_FALSE(mconf::isLoaded());

    // The very file validate() refused loads here, because load() does not look for the
    // certificate files.
    EXPECT_NO_THROW(mconf::load(m_dir, file));
    EXPECT_TRUE(mconf::isLoaded());
}
