// Tests of a namespace store in a temporary directory: CRUD, files changed by hand,
// refusals, the index, crash leftovers, outputs and concurrency.
#include "cmstoreNS.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <cmstore/fileUtils.hpp>
#include <fmt/format.h>
#include <testutils/fileSizeLimit.hpp>

#include "errorText.hpp"
#include "tempDir.hpp"

namespace
{
namespace fs = std::filesystem;
using cm::store::CMStoreNS;
using cm::store::NamespaceId;
using cm::store::ResourceType;

// The title holds a slash, so this integration is stored as a_b.json and shows the difference
// between resource name and file name.
constexpr auto INTEGRATION = R"({"metadata":{"title":"a/b"},"enabled":true,"category":"other","decoders":[],"kvdbs":[]})";
constexpr auto KVDB = R"({"metadata":{"title":"hosts"},"enabled":true,"content":{"h":1}})";
constexpr auto POLICY = R"({"enabled":true,"root_decoder":null,"integrations":[],"filters":[],"enrichments":[],
    "index_unclassified_events":false,"index_discarded_events":false})";

// Gives each test its own temporary directory with an empty index and a default output set, so
// tests share no files. Stores are opened by the tests themselves, which lets them prepare or
// damage the files first.
class CMStoreNSTest : public ::testing::Test
{
protected:
    CMStoreNSTest()
    {
        fs::create_directories(nsPath());
        // An empty array is a readable index, so open() starts from an empty store without a
        // rebuild.
        writeText(nsPath() / "cache_ns.json", "[]");
        writeText(outputsPath() / "default" / "o.yml", "name: output/default/0\nenabled: true\n");
    }

    fs::path nsPath() const { return m_dir.path() / "ns"; }
    fs::path outsidePath() const { return m_dir.path() / "outside"; }
    fs::path outputsPath() const { return m_dir.path() / "outputs"; }
    // Each call builds a new store over the same directories. A second call therefore stands for a
    // restart and sees only what reached the disk.
    std::unique_ptr<CMStoreNS> open() const
    {
        return std::make_unique<CMStoreNS>(NamespaceId("ns"), nsPath(), outputsPath());
    }

private:
    TempDir m_dir;
};

TEST_F(CMStoreNSTest, CreateReadUpdateDelete)
{
    auto ns = open();
    for (auto type : {ResourceType::DECODER, ResourceType::KVDB, ResourceType::INTEGRATION})
    {
        EXPECT_TRUE(ns->getCollection(type).empty());
    }
    EXPECT_EQ(errorText([&] { ns->getPolicy(); }), "Failed to open file for reading: " + (nsPath() / "policy.json").string());

    const json::Json decoder(R"({"name":"decoder/apache/0","id":"d-1"})");
    // The content brings its own "/id", which is returned instead of a generated UUID.
    EXPECT_EQ(ns->createResource("decoder/apache/0", ResourceType::DECODER, decoder), "d-1");
    EXPECT_EQ(readText(nsPath() / "decoders" / "decoder_apache_0.json"), decoder.str());
    EXPECT_EQ(modeOf(nsPath() / "decoders" / "decoder_apache_0.json"), 0640U);
    EXPECT_EQ(ns->getAssetByName(base::Name("decoder/apache/0")), decoder);
    EXPECT_EQ(ns->getAssetByUUID("d-1"), decoder);
    EXPECT_TRUE(ns->assetExistsByName(base::Name("decoder/apache/0")));
    EXPECT_TRUE(ns->assetExistsByUUID("d-1"));
    EXPECT_EQ(ns->resolveUUIDFromName("decoder/apache/0", ResourceType::DECODER), "d-1");
    EXPECT_EQ(std::get<1>(ns->resolveNameFromUUID("d-1")), ResourceType::DECODER);

    const json::Json integration(INTEGRATION);
    const auto integrationId = ns->createResource("a/b", ResourceType::INTEGRATION, integration);
    // INTEGRATION has no "/id", so one is generated; 32 hexadecimal digits and 4 hyphens make 36
    // characters.
    EXPECT_EQ(integrationId.size(), 36U);
    EXPECT_FALSE(integration.exists("/id")) << "the caller's document is not changed";
    EXPECT_TRUE(fs::exists(nsPath() / "integrations" / "a_b.json"));
    EXPECT_EQ(ns->getIntegrationByName("a/b").getUUID(), integrationId);
    EXPECT_EQ(ns->getIntegrationByUUID(integrationId).getName(), "a/b");
    EXPECT_TRUE(ns->assetExistsByUUID(integrationId));
    EXPECT_EQ(errorText([&] { ns->getIntegrationByUUID("d-1"); }),
              "Resource with UUID 'd-1' is a 'decoder' not an Integration");

    const auto kvdbId = ns->createResource("hosts", ResourceType::KVDB, json::Json(KVDB));
    EXPECT_EQ(ns->getKVDBByName("hosts").getContent().str(), R"({"h":1})");
    EXPECT_EQ(ns->getKVDBByUUID(kvdbId).getName(), "hosts");
    EXPECT_EQ(errorText([&] { ns->getKVDBByUUID(integrationId); }),
              "Resource with UUID '" + integrationId + "' is a 'integration' not a KVDB");

    // The index file follows every change and a new store reads it back.
    EXPECT_EQ(json::Json(std::string_view(readText(nsPath() / "cache_ns.json"))).size(), 3U);
    // The lookup goes through a second store, so the answer comes from the index on disk and not
    // from the memory of ns.
    EXPECT_EQ(open()->resolveUUIDFromName("hosts", ResourceType::KVDB), kvdbId);

    json::Json changed(R"({"name":"decoder/apache/0","id":"d-1","x":1})");
    ns->updateResourceByName("decoder/apache/0", ResourceType::DECODER, changed);
    EXPECT_EQ(ns->getAssetByUUID("d-1"), changed);
    changed.setInt(2, "/x");
    ns->updateResourceByUUID("d-1", changed);
    EXPECT_EQ(ns->getAssetByName(base::Name("decoder/apache/0")), changed);

    ns->deleteResourceByName("decoder/apache/0", ResourceType::DECODER);
    EXPECT_FALSE(fs::exists(nsPath() / "decoders" / "decoder_apache_0.json"));
    EXPECT_FALSE(ns->assetExistsByUUID("d-1"));
    // The file goes first, behind the store's back; deleting must still drop the index entry.
    fs::remove(nsPath() / "kvdbs" / "hosts.json");
    ns->deleteResourceByUUID(kvdbId);
    EXPECT_TRUE(ns->getCollection(ResourceType::KVDB).empty()) << "a file removed by hand is no error";
    EXPECT_EQ(open()->getCollection(ResourceType::INTEGRATION).size(), 1U);
}

// An asset file changed beside the store is read as it is now: replaced, edited
// in place to the same size, or gone.
TEST_F(CMStoreNSTest, AnAssetChangedByHandIsReadAsItIsNow)
{
    auto ns = open();
    ns->createResource("decoder/a/0", ResourceType::DECODER, json::Json(R"({"name":"decoder/a/0","id":"u1","x":1})"));
    const auto file = nsPath() / "decoders" / "decoder_a_0.json";
    const base::Name name("decoder/a/0");
    EXPECT_EQ(ns->getAssetByName(name).str(), R"({"name":"decoder/a/0","id":"u1","x":1})");

    const auto replacement = nsPath() / "replacement";
    std::ofstream(replacement) << R"({"name":"decoder/a/0","id":"u1","x":22})";
    // The rename puts a new file in place of the old one, so a store that kept the old content or
    // an open handle would still answer 1.
    fs::rename(replacement, file);
    EXPECT_EQ(ns->getAssetByUUID("u1").str(), R"({"name":"decoder/a/0","id":"u1","x":22})");

    {
        // Opening for input and output does not truncate, and two bytes replace two, so neither
        // the file's size nor its inode can reveal the change.
        std::fstream inPlace(file, std::ios::in | std::ios::out);
        // The offset is the length of the text up to the value of x, so "33" lands exactly on
        // "22".
        inPlace.seekp(static_cast<std::streamoff>(std::string(R"({"name":"decoder/a/0","id":"u1","x":)").size()));
        inPlace << "33";
    }
    EXPECT_EQ(ns->getAssetByName(name).str(), R"({"name":"decoder/a/0","id":"u1","x":33})");

    fs::remove(file);
    EXPECT_EQ(errorText([&] { ns->getAssetByName(name); }), "Failed to open file for reading: " + file.string());
}

TEST_F(CMStoreNSTest, RefusedChangesLeaveEverythingAsItWas)
{
    auto ns = open();
    ns->createResource("decoder/a/0", ResourceType::DECODER, json::Json(R"({"id":"u1"})"));
    const auto indexBefore = readText(nsPath() / "cache_ns.json");

    // Each entry pairs a change or lookup with its full error text. The texts also fix the order
    // of checks: an update of the unknown name nope reports the missing "/id" first, and the
    // unknown name only once an "/id" is given.
    const struct
    {
        std::function<void()> action;
        std::string error;
    } cases[] = {
        {[&] { ns->createResource("decoder/a/0", ResourceType::DECODER, json::Json(R"({"id":"u2"})")); },
         "Resource with name 'decoder/a/0' and type 'decoder' already exists"},
        {[&] { ns->createResource("other", ResourceType::KVDB, json::Json(R"({"id":"u1"})")); },
         "Resource with UUID 'u1' already exists"},
        {[&] { ns->createResource("a b", ResourceType::DECODER, json::Json("{}")); },
         "Invalid resource name: 'a b' for resource 'decoder'"},
        {[&] { ns->createResource("..", ResourceType::FILTER, json::Json("{}")); },
         "Invalid resource name: '..' for resource 'filter'"},
        {[&] { ns->createResource("x", ResourceType::DECODER, json::Json(R"({"id":""})")); },
         "Resource UUID at '/id' is not a valid identifier: "
         "it must be non-empty, at most 256 characters long and must not contain control characters"},
        {[&] { ns->updateResourceByName("nope", ResourceType::DECODER, json::Json("{}")); },
         "UUID field (/id) is missing in the provided content"},
        {[&] { ns->updateResourceByName("nope", ResourceType::DECODER, json::Json(R"({"id":"u1"})")); },
         "Resource with name 'nope' and type 'decoder' does not exist"},
        {[&] { ns->updateResourceByName("decoder/a/0", ResourceType::DECODER, json::Json(R"({"id":"u9"})")); },
         "UUID 'u9' in content does not match existing resource UUID 'u1' for name 'decoder/a/0' and type 'decoder'"},
        {[&] { ns->updateResourceByUUID("u1", json::Json(R"({"id":"u9"})")); },
         "UUID 'u9' in content does not match provided UUID 'u1'"},
        {[&] { ns->updateResourceByUUID("u9", json::Json(R"({"id":"u9"})")); }, "Resource with UUID 'u9' does not exist"},
        {[&] { ns->deleteResourceByName("decoder/a/0", ResourceType::FILTER); },
         "Resource with name 'decoder/a/0' and type 'filter' does not exist"},
        {[&] { ns->deleteResourceByUUID("u9"); }, "Resource with UUID 'u9' does not exist"},
        {[&] { ns->assetExistsByName(base::Name("kvdb/hosts/0")); },
         "Asset type could not be determined from name: kvdb/hosts/0"},
        {[&] { ns->getAssetByName(base::Name("filter/a/0")); },
         "Asset with name 'filter/a/0' and type 'filter' does not exist"},
        {[&] { ns->getAssetByUUID("u9"); }, "Asset with UUID 'u9' does not exist"},
        {[&] { ns->getIntegrationByName("u1"); }, "Integration with name 'u1' does not exist"},
        {[&] { ns->getKVDBByName("hosts"); }, "KVDB with name 'hosts' does not exist"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText(c.action), c.error);
    }
    EXPECT_EQ(readText(nsPath() / "cache_ns.json"), indexBefore);
    // The refused ".." filter must not even have created the directory of its type.
    EXPECT_FALSE(fs::exists(nsPath() / "filters"));

    // A file put there by other means is not overwritten.
    writeText(nsPath() / "kvdbs" / "stray.json", "{}");
    // stray is on disk but not in the index, so the name is free there and only the existing file
    // can stop the create.
    EXPECT_EQ(errorText([&] { ns->createResource("stray", ResourceType::KVDB, json::Json("{}")); }),
              "Resource name 'stray' of type 'kvdb' collides with an existing resource file 'stray.json'");
    EXPECT_EQ(readText(nsPath() / "kvdbs" / "stray.json"), "{}");

    // The longest names that fit with their extension are stored; past that
    // the system's refusal is reported, not a collision.
    const std::string fits(250, 'd');
    // 250 characters plus the 5 of ".json" give 255, the usual limit for a file name.
    EXPECT_NO_THROW(ns->createResource(fits, ResourceType::DECODER, json::Json(R"({"id":"u5"})")));
    EXPECT_EQ(readText(nsPath() / "decoders" / (fits + ".json")), R"({"id":"u5"})");
    // 252 passes the name check, whose limit is 255 without the extension, but the file name has
    // 257 characters, so the refusal comes from the system.
    const std::string tooLong(252, 'd');
    EXPECT_EQ(errorText([&] { ns->createResource(tooLong, ResourceType::DECODER, json::Json(R"({"id":"u6"})")); }),
              "Failed to create resource file '" + (nsPath() / "decoders" / (tooLong + ".json")).string()
                  + "' of type 'decoder': File name too long");

    // A one-part decoder name does not count as an asset.
    ns->createResource("mydecoder", ResourceType::DECODER, json::Json(R"({"id":"u3"})"));
    EXPECT_FALSE(ns->assetExistsByUUID("u3"));
}

TEST_F(CMStoreNSTest, Policy)
{
    auto ns = open();
    const auto policy = cm::store::dataType::Policy::fromJson(json::Json(POLICY));
    ns->upsertPolicy(policy);
    EXPECT_EQ(ns->getPolicy().toJson(), policy.toJson());
    EXPECT_EQ(modeOf(nsPath() / "policy.json"), 0640U);
    EXPECT_EQ(readText(nsPath() / "cache_ns.json"), "[]") << "policy writes do not touch the index";
    ns->deletePolicy();
    ns->deletePolicy();
    EXPECT_FALSE(fs::exists(nsPath() / "policy.json"));
}

// Rebuilding scans the type directories and derives each name from its file name, so this test
// plants files that are good, unusable or outside those directories.
TEST_F(CMStoreNSTest, IndexIsRebuiltWhenItCannotBeLoaded)
{
    // The middle part has an underscore of its own; only the first and the last are turned to
    // slashes, which gives decoder/apache_access/0.
    writeText(nsPath() / "decoders" / "decoder_apache_access_0.json", R"({"id":"d1"})");
    writeText(nsPath() / "decoders" / "decoder_noid_0.json", R"({"name":"x"})");
    writeText(nsPath() / "decoders" / "notes.txt", "plain text");
    // Nothing is left of this name once the extension is removed, so resourceNameFromFile refuses
    // it.
    writeText(nsPath() / "decoders" / ".json", "{}");
    writeText(nsPath() / "filters" / "filter_a_0.json", R"({"id":"f1"})");
    // Shares f1 with the file above. The scan order is unspecified, so the test counts one filter
    // and does not ask which.
    writeText(nsPath() / "filters" / "filter_b_0.json", R"({"id":"f1"})");
    writeText(nsPath() / "integrations" / "a_b.json", R"({"id":"i1"})");
    // rules is not the directory of a resource type, and policy.json lies outside the type
    // directories; neither may enter the index.
    writeText(nsPath() / "rules" / "r.json", R"({"id":"r1"})");
    writeText(nsPath() / "policy.json", R"({"id":"p1"})");

    // Four indexes that cannot be loaded: not an array, a UUID twice, an entry without a type, and
    // text that is not JSON. Each must lead to the same rebuild.
    for (const auto* index : {"{}", R"([{"uuid":"a","name":"n","type":"kvdb"},{"uuid":"a","name":"m","type":"kvdb"}])",
                              R"([{"uuid":"a","name":"n"}])", "not json"})
    {
        writeText(nsPath() / "cache_ns.json", index);
        auto ns = open();
        EXPECT_EQ(ns->resolveUUIDFromName("decoder/apache_access/0", ResourceType::DECODER), "d1") << index;
        // Whether created as a/b or a_b, the file is the same, and for an integration the rebuild
        // keeps the underscore.
        EXPECT_EQ(ns->resolveUUIDFromName("a_b", ResourceType::INTEGRATION), "i1");
        EXPECT_EQ(ns->getCollection(ResourceType::DECODER).size(), 2U) << "notes.txt and .json skipped";
        EXPECT_EQ(ns->getCollection(ResourceType::FILTER).size(), 1U) << "the second file with one UUID is skipped";
        EXPECT_EQ(std::get<0>(ns->resolveNameFromUUID("i1")), "a_b");
        // Two decoders, one filter and one integration make 4.
        EXPECT_EQ(json::Json(std::string_view(readText(nsPath() / "cache_ns.json"))).size(), 4U)
            << "the rebuilt index is written";
    }
    // A decoder without "/id" gets a fresh UUID in the index only.
    const auto first = open()->resolveUUIDFromName("decoder/noid/0", ResourceType::DECODER);
    EXPECT_EQ(readText(nsPath() / "decoders" / "decoder_noid_0.json"), R"({"name":"x"})");
    fs::remove(nsPath() / "cache_ns.json");
    // Without the index the UUID is lost, since the file does not hold it; the next rebuild draws
    // another one.
    EXPECT_NE(open()->resolveUUIDFromName("decoder/noid/0", ResourceType::DECODER), first);

    // A readable index is trusted, unknown types included.
    writeText(nsPath() / "cache_ns.json", R"([{"uuid":"z","name":"n","type":"rule"}])");
    EXPECT_EQ(std::get<1>(open()->resolveNameFromUUID("z")), ResourceType::UNDEFINED);
}

TEST_F(CMStoreNSTest, FilesACrashLeftOutOfTheIndexAreAdoptedOrRemoved)
{
    std::string uuid;
    {
        auto ns = open();
        ns->createResource("decoder/kept/0", ResourceType::DECODER, json::Json(R"({"id":"k1"})"));
        // Without "/id" in the input the UUID is generated, so it is kept to recognise the adopted
        // resource later.
        uuid = ns->createResource("decoder/lost/0", ResourceType::DECODER, json::Json(R"({"name":"lost"})"));
    }
    // As a kill between a create's resource write and its index write leaves it.
    const auto indexWithKept = [&]
    {
        auto ns = open();
        // Deleting lost is a way to obtain an index text with kept alone, as it was before the
        // second create.
        ns->deleteResourceByName("decoder/lost/0", ResourceType::DECODER);
        return readText(nsPath() / "cache_ns.json");
    }();
    {
        // The delete also removed the file, so it is written again with the UUID it had, as the
        // finished resource write would have left it.
        json::Json content(R"({"name":"lost"})");
        content.setString(uuid, "/id");
        writeText(nsPath() / "decoders" / "decoder_lost_0.json", content.str());
    }
    // k1 already belongs to decoder/kept/0 in the index, so this file cannot be adopted and is
    // removed.
    writeText(nsPath() / "decoders" / "decoder_copy_0.json", R"({"id":"k1"})");
    // Cut off in the middle of a string, like a write that was interrupted; it does not parse and
    // is removed.
    writeText(nsPath() / "decoders" / "decoder_torn_0.json", R"({"id":"t)");
    writeText(nsPath() / "decoders" / "notes.txt", "plain text");
    writeText(nsPath() / "cache_ns.json", indexWithKept);

    const auto ns = open();
    EXPECT_EQ(ns->resolveUUIDFromName("decoder/lost/0", ResourceType::DECODER), uuid);
    EXPECT_EQ(ns->getAssetByUUID(uuid).getString("/name"), "lost");
    EXPECT_EQ(ns->resolveUUIDFromName("decoder/kept/0", ResourceType::DECODER), "k1");
    EXPECT_EQ(ns->getCollection(ResourceType::DECODER).size(), 2U);
    EXPECT_FALSE(fs::exists(nsPath() / "decoders" / "decoder_copy_0.json"));
    EXPECT_FALSE(fs::exists(nsPath() / "decoders" / "decoder_torn_0.json"));
    EXPECT_TRUE(fs::exists(nsPath() / "decoders" / "notes.txt"));
    // The adoption is written, and the resource can be changed and deleted again.
    EXPECT_NE(readText(nsPath() / "cache_ns.json"), indexWithKept);
    // Sends back the content just read, whose "/id" matches the index entry, so the update check
    // is met.
    EXPECT_NO_THROW(ns->updateResourceByName("decoder/lost/0", ResourceType::DECODER,
                                             json::Json(std::string_view(ns->getAssetByUUID(uuid).str()))));
    EXPECT_NO_THROW(ns->deleteResourceByUUID(uuid));
    // Succeeds only if the delete freed both the name and the file, as either would block a
    // create.
    EXPECT_NO_THROW(ns->createResource("decoder/lost/0", ResourceType::DECODER, json::Json(R"({"name":"again"})")));
}

TEST_F(CMStoreNSTest, ConstructionFailures)
{
    EXPECT_EQ(errorText([&] { CMStoreNS(NamespaceId("x"), nsPath() / "missing", outputsPath()); }),
              "Storage path does not exist: " + (nsPath() / "missing").string());
    EXPECT_EQ(errorText([&] { CMStoreNS(NamespaceId("x"), nsPath() / "cache_ns.json", outputsPath()); }),
              "Storage path is not a directory: " + (nsPath() / "cache_ns.json").string());

    // The rebuilt index cannot be written: the cache path is a directory.
    fs::remove(nsPath() / "cache_ns.json");
    // The inner directory makes cache_ns.json non-empty, so it can be neither read as a file nor
    // replaced by renaming a file over it.
    fs::create_directories(nsPath() / "cache_ns.json" / "x");
    // rfind with position 0 matches only at the start, so this compares the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(errorText([&] { open(); }).rfind("Failed to initialize CMStoreNS for namespace 'ns': ", 0), 0U);
}

TEST_F(CMStoreNSTest, OutputsOfASpace)
{
    writeText(outputsPath() / "space_a" / "o.yml", "name: output/a/0\nenabled: true\n");
    // Lies beside outputs, so ../outside would reach a valid output file if the space were joined
    // to the path; the wrong name would then show.
    writeText(outsidePath() / "o.yml", "name: output/outside/0\nenabled: true\n");
    auto ns = open();
    auto nameOf = [&](std::string_view space) { return ns->getOutputsForSpace(space).at(0).getString("/name"); };
    EXPECT_EQ(nameOf(""), "output/default/0");
    EXPECT_EQ(nameOf("UNDEFINED"), "output/default/0");
    EXPECT_EQ(nameOf("space_a"), "output/a/0");
    EXPECT_EQ(nameOf("../outside"), "output/default/0") << "a space is never a path";
}

// Four threads each try the same 25 names: of 100 creates, 25 succeed and 75 are refused as
// existing, whichever thread comes first.
TEST_F(CMStoreNSTest, ConcurrentCreatesAndReads)
{
    auto ns = open();
    std::atomic<int> created {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 25; ++i)
                {
                    const auto name = "k" + std::to_string(i);
                    try
                    {
                        ns->createResource(name, ResourceType::KVDB, json::Json(KVDB));
                        ++created;
                    }
                    catch (const std::runtime_error&)
                    {
                    }
                    (void)ns->getCollection(ResourceType::KVDB);
                }
            });
    }
    // The lambdas hold references to ns and created, so they must have ended before the counter is
    // read and before these go out of scope.
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(created.load(), 25) << "each name is created once";
    // Reopening shows that the concurrent index writes left a complete file.
    EXPECT_EQ(open()->getCollection(ResourceType::KVDB).size(), 25U);
}
} // namespace

namespace
{
// A store of a few decoders, so that its index is larger than one decoder's file.
std::unique_ptr<CMStoreNS> withDecoders(std::unique_ptr<CMStoreNS> ns)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
    {
        // The doubled braces are fmt's escape for single ones: a gives {"id":"id-a"}.
        ns->createResource(std::string("decoder/") + name + "/0",
                           ResourceType::DECODER,
                           json::Json(fmt::format(R"({{"id":"id-{}"}})", name).c_str()));
    }
    return ns;
}
} // namespace

// A create or a delete concerns two files, the resource and the index. When the index cannot be
// written, nothing of the change may remain, so that memory, disk and a later restart agree.
TEST_F(CMStoreNSTest, ChangesRefusedForAFullDiskLeaveNothingInMemoryOrOnDisk)
{
    auto ns = withDecoders(open());
    // One entry such as {"uuid":"id-a","name":"decoder/a/0","type":"decoder"} takes 53 characters,
    // so five take 271 with commas and brackets, and the four left after a delete still 217. Both
    // exceed the limit of 64 set below.
    const auto indexBefore = readText(nsPath() / "cache_ns.json");
    {
        // Room for a decoder's file, not for the index.
        testutils::FileSizeLimit full(64);
        const auto created = [&]
        { ns->createResource("decoder/new/0", ResourceType::DECODER, json::Json(R"({"id":"n1"})")); };
        EXPECT_EQ(errorText(created).rfind("Failed to dump cache to disk: ", 0), 0U);
        EXPECT_FALSE(ns->assetExistsByUUID("n1"));
        EXPECT_FALSE(ns->assetExistsByName(base::Name("decoder/new/0")));
        // The 11 bytes of this file fit under the limit, so it had to be removed again after the
        // index write failed.
        EXPECT_FALSE(fs::exists(nsPath() / "decoders" / "decoder_new_0.json"));

        EXPECT_EQ(errorText([&] { ns->deleteResourceByName("decoder/b/0", ResourceType::DECODER); })
                      .rfind("Failed to dump cache to disk: ", 0),
                  0U);
        EXPECT_TRUE(ns->assetExistsByUUID("id-b"));
        EXPECT_TRUE(fs::exists(nsPath() / "decoders" / "decoder_b_0.json"));

        // The index does not change with an update: nothing to refuse.
        ns->updateResourceByName("decoder/a/0", ResourceType::DECODER, json::Json(R"({"id":"id-a","v":2})"));
    }
    EXPECT_EQ(readText(nsPath() / "cache_ns.json"), indexBefore);
    // A restart shows what was answered.
    const auto again = open();
    EXPECT_FALSE(again->assetExistsByUUID("n1"));
    EXPECT_TRUE(again->assetExistsByUUID("id-b"));
    // This update went through under the limit, since its 19 bytes fit and no index write is
    // needed.
    EXPECT_EQ(again->getAssetByUUID("id-a"), json::Json(R"({"id":"id-a","v":2})"));
    EXPECT_EQ(again->getCollection(ResourceType::DECODER).size(), 5U);
}
