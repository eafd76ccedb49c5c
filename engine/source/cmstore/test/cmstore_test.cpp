// Tests of the content store: loading directories, path checks, create, delete, rename,
// and full disks.
#include <cmstore/cmstore.hpp>

#include <algorithm>
#include <csignal>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmstore/mockCMStore.hpp>
#include <testutils/fileSizeLimit.hpp>

#include "errorText.hpp"
#include "tempDir.hpp"

namespace
{
namespace fs = std::filesystem;
using cm::store::CMStore;
using cm::store::NamespaceId;
using cm::store::ResourceType;

// Drives real stores over a private temporary directory, since GoogleTest builds a new fixture for
// each test. The constructor creates the outputs directory, while the base directory is left to
// the test, which must create it before calling open(). The tests change the disk through a store
// or by hand, then compare what the store lists with what lies on disk. Calling open() again on
// the same base plays the part of a restart: the new store shares no memory with the first, so
// whatever it lists must come from the files.
class CMStoreTest : public ::testing::Test
{
protected:
    CMStoreTest() { fs::create_directories(outputs()); }

    fs::path base() const { return m_dir.path() / "ruleset"; }
    fs::path outputs() const { return m_dir.path() / "outputs"; }
    fs::path plainFile() const { return m_dir.path() / "plain"; }
    // Builds a new store on each call and hands it to the caller, so two stores can look at the
    // same base at once.
    std::unique_ptr<CMStore> open() const { return std::make_unique<CMStore>(base().string(), outputs().string()); }

    // Sorts the names so that a test can compare them with a literal list, whatever order the
    // store returns them in.
    static std::vector<std::string> names(const cm::store::ICMStore& store)
    {
        std::vector<std::string> result;
        for (const auto& id : store.getNamespaces())
        {
            result.push_back(id.toStr());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    // All the fixture's paths derive from this directory. Stores local to a test body are
    // destroyed before it, because the fixture outlives the body.
    TempDir m_dir;
};

TEST_F(CMStoreTest, LoadsOnlyValidUnreservedDirectories)
{
    fs::create_directories(base());
    EXPECT_TRUE(open()->getNamespaces().empty());

    // Of these six only ns_b may load. The tests further down show system and default refused as
    // forbidden names; my-ns has a hyphen and .hidden a leading dot.
    for (const auto* name : {"default", "output", "system", "my-ns", ".hidden", "ns_b"})
    {
        fs::create_directories(base() / name);
    }
    // ns_a brings its own index and ns_b has none, so one start covers both reading an index and
    // rebuilding it.
    writeText(base() / "ns_a" / "cache_ns.json", "[]");
    // A regular file in the base directory must be passed over without failing the start.
    writeText(base() / "plain_file", "x");
    auto store = open();
    EXPECT_EQ(names(*store), (std::vector<std::string> {"ns_a", "ns_b"}));
    EXPECT_EQ(readText(base() / "ns_b" / "cache_ns.json"), "[]") << "a missing index is rebuilt and written";
    // The entries made to test permissions must be gone once the start is over, or they would stay
    // among the namespaces.
    EXPECT_FALSE(fs::exists(base() / ".kelto_test_write_permission"));
    EXPECT_FALSE(fs::exists(base() / ".kelto_test_dir_permission"));
    // The system directory does exist on disk; a skipped directory is still reported as no
    // namespace at all.
    EXPECT_EQ(errorText([&] { store->getNS(NamespaceId("system")); }), "Namespace does not exist: system");
}

TEST_F(CMStoreTest, ConstructionChecksPaths)
{
    fs::create_directories(base());
    writeText(plainFile(), "x");
    const struct
    {
        // The first three rows pair a bad base with good outputs and the last three do the
        // reverse, so no row depends on which path is checked first. An empty base counts as not
        // absolute.
        std::string base, outputs, error;
    } cases[] = {
        {"relative", outputs().string(), "Base path must be an absolute path"},
        {"", outputs().string(), "Base path must be an absolute path"},
        {(base() / "missing").string(), outputs().string(),
         "Base path must exist and be a directory: " + (base() / "missing").string()},
        {base().string(), "rel/outputs", "Default outputs path does not exist: rel/outputs"},
        {base().string(), (base() / "nope").string(),
         "Default outputs path is not a directory: " + (base() / "nope").string()},
        {base().string(), plainFile().string(), "Default outputs path is not a directory: " + plainFile().string()},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(errorText([&] { CMStore(c.base, c.outputs); }), c.error);
    }

    // A namespace whose index can be neither read nor rebuilt fails the start.
    fs::create_directories(base() / "broken" / "cache_ns.json" / "x");
    // The index path is a directory with something in it, so it can be neither read as a file nor
    // simply overwritten. rfind with position 0 yields 0 only when the text starts with the
    // prefix; the rest of the message, the underlying reason, is left open.
    EXPECT_EQ(errorText([&] { open(); }).rfind("Failed to initialize CMStoreNS for namespace 'broken': ", 0), 0U);
}

// One store is carried through the whole life of a namespace, so the steps depend on their order:
// the KVDB made at the start is what later shows that the rename kept the content.
TEST_F(CMStoreTest, CreateDeleteAndRename)
{
    fs::create_directories(base());
    auto store = open();
    {
        // The block lets go of this pointer before the later steps. Kept alive, it would count as
        // an active reference and make the rename and the delete refuse.
        auto ns = store->createNamespace(NamespaceId("ns_a"));
        EXPECT_EQ(ns->getNamespaceId().toStr(), "ns_a");
        ns->createResource("hosts", ResourceType::KVDB,
                           json::Json(R"({"metadata":{"title":"hosts"},"enabled":true,"content":{}})"));
    }
    EXPECT_EQ(modeOf(base() / "ns_a"), 0750U);
    EXPECT_EQ(modeOf(base() / "ns_a" / "cache_ns.json"), 0640U);
    EXPECT_TRUE(store->existsNamespace(NamespaceId("ns_a")));
    // The reader is a temporary that ends with the statement, so it adds nothing to the reference
    // count checked below.
    EXPECT_EQ(store->getNSReader(NamespaceId("ns_a"))->getKVDBByName("hosts").getName(), "hosts");

    // A plain file is enough to block a name, both for a create and as the target of a rename.
    writeText(base() / "taken", "file");
    const struct
    {
        // Each action must fail without changing the store, which is why the rows can share it and
        // run one after another. Renaming ns_a to itself is refused as an existing name, not
        // accepted as a change of nothing.
        std::function<void()> action;
        std::string error;
    } refused[] = {
        {[&] { store->createNamespace(NamespaceId("ns_a")); }, "Namespace already exists: ns_a"},
        {[&] { store->createNamespace(NamespaceId("system")); }, "Namespace name is forbidden: system"},
        {[&] { store->createNamespace(NamespaceId("taken")); },
         "Namespace directory already exists on disk: " + (base() / "taken").string()},
        {[&] { store->deleteNamespace(NamespaceId("nope")); }, "Namespace does not exist: nope"},
        {[&] { store->renameNamespace(NamespaceId("nope"), NamespaceId("x")); }, "Namespace does not exist: nope"},
        {[&] { store->renameNamespace(NamespaceId("ns_a"), NamespaceId("ns_a")); }, "Namespace already exists: ns_a"},
        {[&] { store->renameNamespace(NamespaceId("ns_a"), NamespaceId("default")); },
         "Namespace name is forbidden: default"},
        {[&] { store->renameNamespace(NamespaceId("ns_a"), NamespaceId("taken")); },
         "Namespace directory already exists on disk: " + (base() / "taken").string()},
    };
    for (const auto& c : refused)
    {
        EXPECT_EQ(errorText(c.action), c.error);
    }
    // After all the refusals the file that blocked the name keeps its content and ns_a is still
    // the one namespace listed.
    EXPECT_EQ(readText(base() / "taken"), "file");
    EXPECT_EQ(names(*store), (std::vector<std::string> {"ns_a"}));

    {
        // The store's own pointer plus this one make the use_count=2 in both messages. Leaving the
        // block releases it, and the same rename then succeeds.
        auto held = store->getNS(NamespaceId("ns_a"));
        EXPECT_EQ(errorText([&] { store->deleteNamespace(NamespaceId("ns_a")); }),
                  "Cannot delete namespace 'ns_a': active references detected (use_count=2)");
        EXPECT_EQ(errorText([&] { store->renameNamespace(NamespaceId("ns_a"), NamespaceId("ns_b")); }),
                  "Cannot rename namespace 'ns_a' -> 'ns_b': active references detected (use_count=2)");
    }
    store->renameNamespace(NamespaceId("ns_a"), NamespaceId("ns_b"));
    EXPECT_EQ(names(*store), (std::vector<std::string> {"ns_b"}));
    EXPECT_FALSE(fs::exists(base() / "ns_a"));
    EXPECT_EQ(store->getNSReader(NamespaceId("ns_b"))->getKVDBByName("hosts").getName(), "hosts");
    // The namespace object must carry the new name too; moving the directory alone would leave the
    // old identifier here.
    EXPECT_EQ(store->getNSReader(NamespaceId("ns_b"))->getNamespaceId().toStr(), "ns_b");

    store->deleteNamespace(NamespaceId("ns_b"));
    EXPECT_FALSE(fs::exists(base() / "ns_b"));
    EXPECT_TRUE(store->getNamespaces().empty());
    // A second store confirms the delete from disk, where the line above asks only the memory of
    // the first.
    EXPECT_TRUE(open()->getNamespaces().empty());
}

TEST_F(CMStoreTest, ANamespaceRefusedForAFullDiskLeavesNoDirectory)
{
    fs::create_directories(base());
    auto store = open();
    {
        // A limit of 1 is too small even for an empty index, so the create fails after it has
        // begun. The block lifts the limit before the checks and the later create, which need to
        // write again.
        testutils::FileSizeLimit full(1);
        const auto cacheFile = base() / "ns_full" / "cache_ns.json";
        EXPECT_EQ(errorText([&] { store->createNamespace(NamespaceId("ns_full")); })
                      .rfind("Failed to create cache file for namespace: " + cacheFile.string(), 0),
                  0U);
    }
    EXPECT_FALSE(fs::exists(base() / "ns_full"));
    // The failed create must be undone in two places, on disk and in the store's own list; either
    // left behind would block the name.
    EXPECT_FALSE(store->existsNamespace(NamespaceId("ns_full")));
    // Nothing for a restart to trip on, and the name is free again.
    EXPECT_TRUE(open()->getNamespaces().empty());
    EXPECT_NO_THROW(store->createNamespace(NamespaceId("ns_full")));
}

TEST_F(CMStoreTest, RenameOfADirectoryRemovedByHand)
{
    fs::create_directories(base());
    auto store = open();
    store->createNamespace(NamespaceId("ns_a"));
    // The directory vanishes behind the store's back, so its list and the disk now disagree.
    fs::remove_all(base() / "ns_a");
    EXPECT_EQ(errorText([&] { store->renameNamespace(NamespaceId("ns_a"), NamespaceId("ns_b")); }),
              "Namespace directory does not exist on disk: " + (base() / "ns_a").string());
    // The refused rename must leave the old entry in place, otherwise the delete below would have
    // nothing to act on.
    EXPECT_TRUE(store->existsNamespace(NamespaceId("ns_a")));
    store->deleteNamespace(NamespaceId("ns_a"));
    EXPECT_FALSE(store->existsNamespace(NamespaceId("ns_a"))) << "an already removed directory is no error";
}

// Holds the fields a policy cannot do without, with a null root decoder and empty lists. Title,
// outputs, hash and origin space are left out because reading supplies defaults for them.
constexpr auto FILLED_POLICY = R"({"enabled":true,"root_decoder":null,"integrations":[],"filters":[],"enrichments":[],
    "index_unclassified_events":false,"index_discarded_events":false})";

// Writes `count` decoders and the policy, calling `between` after each decoder.
cm::store::ICMStore::Fill decodersThenPolicy(int count, const std::function<void(int)>& between = {})
{
    // Captures by value because the fill runs after this function has returned. A callback that
    // itself refers to a test's locals is still fine, as the tests pass the fill straight to
    // createNamespace.
    return [count, between](const std::shared_ptr<cm::store::ICMstoreNS>& ns)
    {
        for (int n = 0; n < count; ++n)
        {
            // Number 2 gives the name decoder/d2/0 and the id u2. The id is what getAssetByUUID
            // finds later.
            ns->createResource("decoder/d" + std::to_string(n) + "/0",
                               ResourceType::DECODER,
                               json::Json(("{\"id\":\"u" + std::to_string(n) + "\"}").c_str()));
            // Calling an empty std::function throws, so the default of no callback has to be
            // tested for.
            if (between)
            {
                between(n);
            }
        }
        // The policy comes last, so a policy that can be read back shows that the fill ran to its
        // end.
        ns->upsertPolicy(cm::store::dataType::Policy::fromJson(json::Json(FILLED_POLICY)));
    };
}

// Names with a leading dot are included, which lets the tests see a leftover .filling- or
// .deleting directory. Sorting is needed because directory order is unspecified.
std::vector<std::string> entries(const fs::path& directory)
{
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(directory))
    {
        result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST_F(CMStoreTest, AFilledNamespaceAppearsWholeAfterItsFillOrNotAtAll)
{
    fs::create_directories(base());
    auto store = open();
    const NamespaceId id("filled");

    // While it fills, the name is taken but nothing of it is shown.
    std::vector<std::string> duringFill;
    store->createNamespace(id,
                           decodersThenPolicy(3,
                                              [&](int n)
                                              {
                                                  // Looks once, in the middle: d0 and d1 are written,
                                                  // while d2 and the policy are still to come.
                                                  if (n != 1)
                                                  {
                                                      return;
                                                  }
                                                  duringFill.push_back(store->existsNamespace(id) ? "listed" : "unlisted");
                                                  // These calls enter the store again from inside its
                                                  // own createNamespace, on the same thread. A plain
                                                  // mutex held across the fill would hang here.
                                                  duringFill.push_back(errorText([&] { store->createNamespace(id); }));
                                                  duringFill.push_back(errorText([&] { store->createNamespace(id, {}); }));
                                                  duringFill.push_back(fs::exists(base() / "filled") ? "on disk" : "hidden");
                                              }));
    EXPECT_EQ(duringFill,
              (std::vector<std::string> {"unlisted",
                                         "Namespace already exists: filled",
                                         "Namespace already exists: filled",
                                         "hidden"}));
    // The exact list also proves that no hidden working directory is left beside the finished
    // namespace.
    EXPECT_EQ(entries(base()), (std::vector<std::string> {"filled"}));
    EXPECT_EQ(modeOf(base() / "filled"), 0750U);
    // Reads through a second store, so the three decoders and the policy must have reached the
    // disk.
    const auto again = open();
    const auto reader = again->getNSReader(id);
    EXPECT_EQ(reader->getCollection(ResourceType::DECODER).size(), 3U);
    EXPECT_EQ(reader->getAssetByUUID("u2"), json::Json(R"({"id":"u2"})"));
    EXPECT_NO_THROW(reader->getPolicy());

    // A fill that throws, or that the disk cannot hold, leaves no trace and the name free.
    const struct
    {
        const char* name;
        std::function<void(int)> between;
        // RLIM_INFINITY stands for no limit. With 16 the fill fails at the policy at the latest,
        // since that document alone is longer.
        rlim_t room;
        // Searched for anywhere in the message, because a write failure also names the file and
        // the reason.
        std::string error;
    } refused[] = {
        {"thrown", [](int n) { if (n == 2) throw std::runtime_error("bad decoder"); }, RLIM_INFINITY, "bad decoder"},
        {"full", {}, 16, "Failed to write content to file: "},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        {
            // Being optional, the limit exists just for the row that asks for one, and the block
            // removes it before the name is tried again.
            std::optional<testutils::FileSizeLimit> full;
            if (c.room != RLIM_INFINITY)
            {
                full.emplace(c.room);
            }
            error = errorText([&] { store->createNamespace(NamespaceId(c.name), decodersThenPolicy(3, c.between)); });
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(store->existsNamespace(NamespaceId(c.name)));
        EXPECT_EQ(entries(base()), (std::vector<std::string> {"filled"}));
        EXPECT_NO_THROW(store->createNamespace(NamespaceId(c.name), decodersThenPolicy(1)));
        // Clears the row's namespace so that the next row again finds filled as the sole entry.
        store->deleteNamespace(NamespaceId(c.name));
    }
}

TEST_F(CMStoreTest, AFillKilledHalfWayLeavesNothingForTheNextStart)
{
    fs::create_directories(base());
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child opens its own store after the fork, so the parent holds no store state from before
    // the kill.
    if (child == 0)
    {
        auto store = open();
        // Raised after decoder 3, with four of five written and no policy. SIGKILL cannot be
        // caught, so no destructor or handler tidies up and the work falls to the next start.
        store->createNamespace(NamespaceId("killed"),
                               decodersThenPolicy(5, [](int n) { if (n == 3) ::raise(SIGKILL); }));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the child survived its fill, it would have exited with 0 and this check would stop the
    // test.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Asserted, since the clean-up checked below means nothing unless the half-filled directory is
    // really there.
    ASSERT_EQ(entries(base()), (std::vector<std::string> {".filling-killed"}));

    auto store = open();
    EXPECT_TRUE(store->getNamespaces().empty());
    EXPECT_TRUE(entries(base()).empty());
    store->createNamespace(NamespaceId("killed"), decodersThenPolicy(5));
    EXPECT_EQ(open()->getNSReader(NamespaceId("killed"))->getCollection(ResourceType::DECODER).size(), 5U);
}

// A delete takes the namespace out of sight before removing its files: what a kill leaves
// of them is never listed, and the next start removes it.
TEST_F(CMStoreTest, ADeleteLeavesNothingListedAndItsLeftOversGoAtTheNextStart)
{
    fs::create_directories(base());
    {
        auto store = open();
        store->createNamespace(NamespaceId("gone"), decodersThenPolicy(3));
        store->deleteNamespace(NamespaceId("gone"));
        EXPECT_TRUE(entries(base()).empty());
    }
    // As a kill during the removal leaves it.
    {
        auto store = open();
        store->createNamespace(NamespaceId("cut"), decodersThenPolicy(3));
    }
    // Builds the leftover by hand, once the store above is closed: the directory under its hidden
    // name with one decoder already gone. fs::remove returns false for a missing file instead of
    // throwing, so a change in how decoder files are named must be followed here.
    fs::rename(base() / "cut", base() / ".deleting");
    fs::remove(base() / ".deleting" / "decoders" / "decoder_d0_0.json");
    auto store = open();
    EXPECT_TRUE(store->getNamespaces().empty());
    EXPECT_TRUE(entries(base()).empty());
    // A full create and delete under the same name shows that the cleared .deleting name can be
    // used again.
    store->createNamespace(NamespaceId("cut"), decodersThenPolicy(1));
    store->deleteNamespace(NamespaceId("cut"));
    EXPECT_TRUE(entries(base()).empty());
}

TEST_F(CMStoreTest, ReadOnlyBasePathFailsTheWriteProbe)
{
    fs::create_directories(base());
    // The parent directory and the outputs stay open to all, so the unprivileged child can reach
    // them and only the base, readable but not writable, can cause the refusal.
    fs::permissions(base().parent_path(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(base(), fs::perms(0555), fs::perm_options::replace);
    fs::permissions(outputs(), fs::perms(0755), fs::perm_options::replace);
    const auto expected = "Cannot write to base path: " + base().string() + ": Permission denied";

    // Root writes anywhere: the refusal is seen by an unprivileged child.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // The group is dropped before the user, because a process that has given up root may no
        // longer change its group. Exit code 2 means the drop failed, 1 a different message and 0
        // the expected one. _exit keeps the child from returning into GoogleTest and running the
        // remaining tests a second time.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        {
            ::_exit(2);
        }
        ::_exit(errorText([&] { open(); }) == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally, so that is checked too.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MockCMStoreTest, ReaderMockServesKVDBs)
{
    cm::store::MockICMStoreNSReader reader;
    // WillOnce allows a single call; a second one would fail the test.
    EXPECT_CALL(reader, getKVDBByName("hosts"))
        .WillOnce(::testing::Return(cm::store::dataType::KVDB("u", "hosts", json::Json("{}"), true)));
    EXPECT_EQ(reader.getKVDBByName("hosts").getUUID(), "u");
}
} // namespace
