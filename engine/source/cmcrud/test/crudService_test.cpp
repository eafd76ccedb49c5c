// Tests of the content service over a real store: operations and their texts, namespaces
// in use, imports, and gone or null collaborators.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/utils/stringUtils.hpp>
#include <cmcrud/crudService.hpp>
#include <cmstore/cmstore.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>

#include "fakeValidator.hpp"
#include "realBuilder.hpp"

using ::testing::HasSubstr;
using cm::store::NamespaceId;
using cm::store::ResourceType;

namespace
{
// The content store, with deletions that can be refused.
class RefusingStore : public cm::store::ICMStore
{
public:
    // Shares ownership of the wrapped store, so that store lives at least as long as this wrapper.
    explicit RefusingStore(std::shared_ptr<cm::store::ICMStore> inner)
        : m_inner(std::move(inner))
    {
    }
    // The reader comes straight from the wrapped store, as do the namespaces from getNS and
    // createNamespace. What is done through them does not pass this class again; the one operation
    // it changes is deleteNamespace.
    std::shared_ptr<cm::store::ICMStoreNSReader> getNSReader(const NamespaceId& id) const override
    {
        return m_inner->getNSReader(id);
    }
    std::shared_ptr<cm::store::ICMstoreNS> getNS(const NamespaceId& id) const override { return m_inner->getNS(id); }
    std::shared_ptr<cm::store::ICMstoreNS> createNamespace(const NamespaceId& id) override
    {
        return m_inner->createNamespace(id);
    }
    std::shared_ptr<cm::store::ICMstoreNS> createNamespace(const NamespaceId& id, const Fill& fill) override
    {
        return m_inner->createNamespace(id, fill);
    }
    void deleteNamespace(const NamespaceId& id) override
    {
        // Throws before the wrapped store is touched, so a refused deletion leaves the namespace
        // exactly as it was.
        if (refuseDelete)
        {
            throw std::runtime_error("namespace in use");
        }
        m_inner->deleteNamespace(id);
    }
    void renameNamespace(const NamespaceId& from, const NamespaceId& to) override { m_inner->renameNamespace(from, to); }
    bool existsNamespace(const NamespaceId& id) const override { return m_inner->existsNamespace(id); }
    std::vector<NamespaceId> getNamespaces() const override { return m_inner->getNamespaces(); }

    // Public so that a test can switch it in the middle of its run. While false, the wrapper
    // behaves like the store it holds.
    bool refuseDelete {false};

private:
    std::shared_ptr<cm::store::ICMStore> m_inner;
};

// Names "dec-a" as root decoder and "int-1" as integration, and kIntegration lists "dec-a" in
// turn. The unforced import that must succeed brings both resources along; the forced ones below
// succeed without them.
constexpr const char* kPolicy = R"({"metadata":{"title":"p"},"enabled":true,"root_decoder":"dec-a",)"
                                R"("integrations":["int-1"],"filters":[],"enrichments":[],)"
                                R"("index_unclassified_events":false,"index_discarded_events":false})";
constexpr const char* kIntegration =
    R"({"id":"int-1","metadata":{"title":"web"},"category":"security","enabled":true,"decoders":["dec-a"],"kvdbs":[]})";

// "extra" is placed inside the root object after "resources", so it has to bring its own leading
// comma: R"(,"x":1)" gives the root a third member.
std::string importText(const std::string& resources, const std::string& extra = "")
{
    return std::string(R"({"policy":)") + kPolicy + R"(,"resources":)" + resources + extra + "}";
}

class CrudServiceTest : public testutils::LogCapture
{
protected:
    // The base class is set up first, so its capture is in place before the service does any work.
    // Every test then starts with the single namespace "ns1" in a store of its own, because gtest
    // builds a new fixture for each test.
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        m_crud->createNamespace(NamespaceId("ns1"));
    }

    // The text of the failure, or "ok".
    static std::string outcome(const std::function<void()>& operation)
    {
        // Catches std::exception, wider than std::runtime_error, so a failure of another standard
        // type is also compared by its text.
        try
        {
            operation();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "ok";
    }

    std::vector<std::string> namespaces() const
    {
        std::vector<std::string> names;
        for (const auto& id : m_crud->listNamespaces())
        {
            names.push_back(id.toStr());
        }
        // Sorted so that the comparison does not depend on the order in which the store lists its
        // namespaces.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters. Each is built from those above it: the real store from
    // the directory, the wrapper from the real store, the validator from the wrapper, the service
    // from wrapper and validator. They are destroyed in reverse, so the fixture lets go of its
    // stores before the directory object goes.
    testutils::TempDir m_dir {"kelto-cmcrud"};
    // The lambda is called on the spot, so both directories exist before the store is constructed
    // with their paths.
    std::shared_ptr<cm::store::CMStore> m_real {[this]
                                                {
                                                    std::filesystem::create_directories(m_dir.path() / "ruleset");
                                                    std::filesystem::create_directories(m_dir.path() / "outputs");
                                                    return std::make_shared<cm::store::CMStore>(
                                                        (m_dir.path() / "ruleset").string(),
                                                        (m_dir.path() / "outputs").string());
                                                }()};
    // The validator and the service both get this wrapper and not m_real, so they work on the same
    // content and a test can make deletions fail.
    std::shared_ptr<RefusingStore> m_store {std::make_shared<RefusingStore>(m_real)};
    cmtest::RealBuilder m_builders;
    std::shared_ptr<builder::Builder> m_validator {m_builders.make(m_store)};
    // The pointers that keep the collaborators alive are the fixture's. Once a test resets
    // m_validator or m_store, the service reports that collaborator as no longer available.
    std::shared_ptr<cm::crud::CrudService> m_crud {std::make_shared<cm::crud::CrudService>(m_store, m_validator)};
};

// The rows run in order on one service and share "ns1", so they are not independent. The row
// "decoder" stores the id "dec-a", and the later integration with that id is refused because of
// it. Moving or removing the former breaks the latter.
TEST_F(CrudServiceTest, OperationsAndTheirTexts)
{
    const NamespaceId ns("ns1");
    // Returns a closure, so nothing happens until the loop below calls it. The inner lambda copies
    // its values because the outer one's parameters are gone by then; "document" stays a plain
    // pointer, which holds because the callers pass string literals.
    const auto upsert = [&](ResourceType type, const char* document)
    { return [this, ns, type, document] { m_crud->upsertResource(ns, type, json::Json(document)); }; };
    const auto validate = [&](ResourceType type, const char* document)
    { return [this, type, document] { m_crud->validateResource(type, json::Json(document)); }; };
    // The text and the origin space are copied into the closure, since many of them are built by
    // importText as temporaries that end with the table's initialisation.
    const auto import = [&](const std::string& id, std::string text, bool force, std::string origin = "")
    { return [this, id, text, force, origin] { m_crud->importNamespace(NamespaceId(id), text, force, origin); }; };
    // Longer than the 128 characters a failure text shows of an id: the expected text holds 128
    // times 'n' and then "... (200 bytes)".
    const std::string longId(200, 'n');

    struct Case
    {
        const char* what;
        std::function<void()> operation;
        // The failure text begins with it; "ok" for success.
        std::string expected;
    };
    // The import rows differ in "force". The decoder without an id fails even with force, so that
    // check is not skipped by it. The decoder whose parent stands later fails with force off,
    // because 'decoder/a/0' is checked before 'decoder/b/0' has been added. The last row fails at
    // its second integration, after "int-1" was accepted, to show that an import failing late
    // leaves nothing either.
    const std::vector<Case> cases {
        {"decoder without name", upsert(ResourceType::DECODER, R"({"enabled":true})"),
         "Failed to upsert resource of type 'decoder' in namespace 'ns1': Missing or empty asset name at JSON path '/name'"},
        {"decoder named as a filter", upsert(ResourceType::DECODER, R"({"name":"filter/a/0","enabled":true})"),
         "Failed to upsert resource of type 'decoder' in namespace 'ns1': Asset name 'filter/a/0' must start with "
         "prefix 'decoder'"},
        {"decoder", upsert(ResourceType::DECODER, R"({"id":"dec-a","name":"decoder/a/0","enabled":true})"), "ok"},
        {"decoder checking a field the schema lacks",
         upsert(ResourceType::DECODER, R"({"id":"dec-x","name":"decoder/x/0","enabled":true,"check":"$x == 1"})"),
         "Failed to upsert resource of type 'decoder' in namespace 'ns1': Asset validation failed in namespace 'ns1': "
         "Stage 'check' failed to build expression "
         "'$x == 1': Failed to build operation 'x: filter(1)': Field 'x' is not defined in KCS schema and is not a "
         "temporary field (root must start with '_')"},
        {"decoder whose parent is missing",
         upsert(ResourceType::DECODER, R"({"id":"dec-y","name":"decoder/y/0","enabled":true,"parents":["decoder/gone/0"]})"),
         "Failed to upsert resource of type 'decoder' in namespace 'ns1': Asset validation failed in namespace 'ns1': "
         "Parent 'decoder/gone/0' referenced by asset 'decoder/y/0' does not exist."},
        {"integration without id", upsert(ResourceType::INTEGRATION,
                                          R"({"metadata":{"title":"w"},"category":"security","enabled":true,"decoders":[],"kvdbs":[]})"),
         "ok"},
        {"integration holding a decoder's id",
         upsert(ResourceType::INTEGRATION,
                R"({"id":"dec-a","metadata":{"title":"w"},"category":"security","enabled":true,"decoders":[],"kvdbs":[]})"),
         "Failed to upsert resource of type 'integration' in namespace 'ns1': UUID 'dec-a' already belongs to decoder "
         "'decoder/a/0'"},
        {"output with a first_of that is no array",
         upsert(ResourceType::OUTPUT, R"({"name":"output/o/0","enabled":true,"outputs":[{"first_of":{}}]})"),
         "Failed to upsert resource of type 'output' in namespace 'ns1': Output document first_of is not an array"},
        {"undefined type", upsert(ResourceType::UNDEFINED, R"({})"),
         "Failed to upsert resource of type 'undefined' in namespace 'ns1': Unsupported resource type in upsertResource"},
        {"validate an output", validate(ResourceType::OUTPUT, R"({"name":"output/o/0","enabled":true})"),
         "Failed to validate resource of type 'output': Unsupported resource type 'output'"},
        {"validate an integration named with a blank",
         validate(ResourceType::INTEGRATION, R"({"id":"i","metadata":{"title":"a b"},"category":"security","enabled":true,"decoders":[],"kvdbs":[]})"),
         "Failed to validate resource of type 'integration': Invalid resource name: 'a b' for resource 'integration'"},
        {"validate an integration", validate(ResourceType::INTEGRATION,
                                             R"({"id":"i","metadata":{"title":"a_b-1"},"category":"security","enabled":true,"decoders":[],"kvdbs":[]})"),
         "ok"},
        {"validate a decoder without id", validate(ResourceType::DECODER, R"({"name":"decoder/a/0","enabled":true})"),
         "Failed to validate resource of type 'decoder': Asset 'decoder/a/0' is missing required UUID at JSON path '/id'"},
        {"a long namespace id is cut", [&] { m_crud->deletePolicy(NamespaceId(longId)); },
         "Failed to delete policy in namespace '" + std::string(128, 'n') + "... (200 bytes)': "},
        {"import into an existing namespace", import("ns1", importText("{}"), true),
         "Failed to import namespace 'ns1': Namespace 'ns1' already exists. Import is only allowed into a new namespace"},
        {"import with a third root member", import("imp", importText("{}", R"(,"x":1)"), true),
         "Failed to import namespace 'imp': Invalid namespace import JSON: root object must contain exactly 2 keys: "
         "'policy' and 'resources'"},
        {"import text that is no JSON", import("imp", "{", true),
         "Failed to import namespace 'imp': Invalid JSON document for namespace import: "},
        {"import of a decoder without id", import("imp", importText(R"({"decoders":[{"name":"decoder/a/0","enabled":true}]})"), true),
         "Failed to import namespace 'imp': Asset 'decoder/a/0' is missing required UUID at JSON path '/id'"},
        {"import of a decoder whose parent stands later",
         import("imp",
                importText(R"({"decoders":[{"id":"d1","name":"decoder/a/0","parents":["decoder/b/0"],"enabled":true},)"
                           R"({"id":"d2","name":"decoder/b/0","enabled":true}]})"),
                false),
         "Failed to import namespace 'imp': Asset validation failed in namespace 'imp': Parent 'decoder/b/0' referenced "
         "by asset 'decoder/a/0' does not exist."},
        {"import with an origin space holding a hyphen", import("imp", importText(R"({"kvdbs":{}})"), true, "a-b"),
         "Failed to import namespace 'imp': 'origin_space' contains invalid characters: 'a-b'. Only alphanumeric and "
         "underscores are allowed."},
        {"import failing at its last integration",
         import("imp",
                importText(std::string(R"({"integrations":[)") + kIntegration
                           + R"(,{"id":"int-2","metadata":{"title":"x"},"category":"none","enabled":true,"decoders":[],"kvdbs":[]}]})"),
                true),
         "Failed to import namespace 'imp': Integration category is not valid: none"},
    };
    for (const auto& test : cases)
    {
        const auto text = outcome(test.operation);
        // Success is compared as a whole. For a failure only the beginning counts, so a row can
        // end before details it does not fix, such as the parser's own words after "Invalid JSON
        // document for namespace import: ".
        if (test.expected == "ok")
        {
            EXPECT_EQ(text, "ok") << test.what;
        }
        else
        {
            // substr(0, n) on a shorter text gives the whole text and does not throw, so an
            // unexpected "ok" shows up as a plain mismatch.
            EXPECT_EQ(text.substr(0, test.expected.size()), test.expected) << test.what;
        }
        // A failed import leaves no namespace behind.
        EXPECT_FALSE(m_crud->existsNamespace(NamespaceId("imp"))) << test.what;
    }
}

// A namespace that routes or test sessions run is kept, and the refusal
// names them; once nothing uses it, it goes.
TEST_F(CrudServiceTest, ANamespaceInUseIsNotDeleted)
{
    std::vector<std::string> users {"route 'default'", "test session 'probe'"};
    std::vector<std::string> asked;
    // The callback holds both lists by reference and returns a copy of "users", so the test
    // changes the answer later by changing the list, without registering again.
    m_crud->setNamespaceUsers(
        [&](const NamespaceId& id)
        {
            asked.push_back(id.toStr());
            return users;
        });

    // The users' names are joined with ", " in the order the callback gave them.
    EXPECT_EQ(outcome([&] { m_crud->deleteNamespace(NamespaceId("ns1")); }),
              "Failed to delete namespace 'ns1': namespace is in use by route 'default', test session 'probe'");
    // The callback was asked exactly once, and for the namespace to be deleted. This is checked
    // before the second deletion, which may add to the list.
    EXPECT_EQ(asked, (std::vector<std::string> {"ns1"}));
    EXPECT_TRUE(m_crud->existsNamespace(NamespaceId("ns1")));

    // An empty list means that nothing uses the namespace, so the same call now goes through.
    users.clear();
    EXPECT_EQ(outcome([&] { m_crud->deleteNamespace(NamespaceId("ns1")); }), "ok");
    EXPECT_FALSE(m_crud->existsNamespace(NamespaceId("ns1")));
}

TEST_F(CrudServiceTest, ImportWritesEveryResourceAndThePolicy)
{
    // Validation is on for this import, so the order counts: 'decoder/b/0' stands before
    // 'decoder/a/0', which names it as parent. "dec-a" and "int-1" have to be there for the policy
    // and the integration that refer to them. The output's check uses "_x", since a field outside
    // the schema has to start with '_'.
    const auto text = importText(
        std::string(R"({"kvdbs":[{"id":"k1","metadata":{"title":"geo"},"enabled":true,"content":{"a":1}}],)")
        + R"("decoders":[{"id":"d2","name":"decoder/b/0","enabled":true,"metadata":{"x":1}},)"
          R"({"id":"dec-a","name":"decoder/a/0","parents":["decoder/b/0"],"enabled":true}],)"
          R"("outputs":[{"id":"o1","name":"output/o/0","check":"$_x == 1","enabled":true}],)"
          R"("integrations":[)"
        + kIntegration + "]}");
    // "std_1" holds just letters, digits and an underscore, so it is accepted where "a-b" is
    // refused, and it comes back in the policy that the import returns.
    const auto policy = m_crud->importNamespace(NamespaceId("imp"), text, false, "std_1").policy;
    EXPECT_EQ(policy.getOriginSpace(), "std_1");
    const NamespaceId imp("imp");
    // The decoder is stored in its normalised form: the "metadata" it was imported with is gone,
    // and name, enabled and id stand in the normaliser's order.
    EXPECT_EQ(m_crud->getResourceByUUID(imp, "d2").str(), R"({"name":"decoder/b/0","enabled":true,"id":"d2"})");
    // The output keeps its check, or it would receive every event.
    EXPECT_EQ(m_crud->getResourceByUUID(imp, "o1").getString("/check"), "$_x == 1");
    // The integration, like the key-value database below, comes back with the same members in the
    // same order as in the imported text.
    EXPECT_EQ(m_crud->getResourceByUUID(imp, "int-1").str(),
              R"({"id":"int-1","metadata":{"title":"web"},"category":"security","enabled":true,)"
              R"("decoders":["dec-a"],"kvdbs":[]})");
    EXPECT_EQ(m_crud->getResourceByUUID(imp, "k1").str(),
              R"({"id":"k1","metadata":{"title":"geo"},"enabled":true,"content":{"a":1}})");
    EXPECT_EQ(m_crud->listResources(imp, ResourceType::DECODER).size(), 2U);

    // With force, a parent that stands later is no error.
    const auto later = importText(R"({"decoders":[{"id":"d1","name":"decoder/a/0","parents":["decoder/b/0"],"enabled":true},)"
                                  R"({"id":"d2","name":"decoder/b/0","enabled":true}]})");
    // This text also lacks the "dec-a" and "int-1" that the policy names, so force lets an import
    // pass with those references open as well.
    EXPECT_EQ(outcome([&] { m_crud->importNamespace(NamespaceId("forced"), later, true, ""); }), "ok");
}

TEST_F(CrudServiceTest, AFailedImportLeavesNoNamespaceWithoutDeletingOne)
{
    // A store that refuses deletions still ends with nothing: the import never showed a half.
    m_store->refuseDelete = true;
    // The first decoder is complete and the second has no id, so the import fails when part of its
    // content has already been accepted.
    const auto decoders = R"({"decoders":[{"id":"d1","name":"decoder/b/0","enabled":true},)"
                          R"({"name":"decoder/a/0","enabled":true}]})";
    // Deletions are refused here, so an import that created the namespace first and removed it on
    // failure would leave "imp" behind and fail the checks below.
    EXPECT_EQ(outcome([&] { m_crud->importNamespace(NamespaceId("imp"), importText(decoders), true, ""); }),
              "Failed to import namespace 'imp': Asset 'decoder/a/0' is missing required UUID at JSON path '/id'");
    const std::vector<json::Json> listed {json::Json(R"({"name":"decoder/a/0","enabled":true})"),
                                          json::Json(R"({"enabled":true})")};
    // The overload that takes lists fails at its second decoder, which has no name. Its text comes
    // without the "Failed to import namespace" beginning that the text overload adds.
    EXPECT_EQ(outcome([&] { m_crud->importNamespace(NamespaceId("lists"), {}, listed, {}, {}, json::Json(kPolicy), true); }),
              "Missing or empty asset name at JSON path '/name'");
    EXPECT_EQ(namespaces(), (std::vector<std::string> {"ns1"}));
    // Looks at the disk and not just at the service's list: the one entry is that of "ns1", so
    // neither failed import left a directory or file in "ruleset".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path() / "ruleset"),
                            std::filesystem::directory_iterator()),
              1);
    // The captured log must not mention a rollback either, since there was nothing to undo.
    EXPECT_EQ(taken().find("Rollback"), std::string::npos);
}

TEST_F(CrudServiceTest, DocumentImportNeedsNoAssetIdAndPropagatesFailuresUnwrapped)
{
    const NamespaceId id("docs");
    // The service gets this validator in place of the fixture's, so its calls can be counted. The
    // local pointer keeps it alive for as long as the service needs it.
    auto counting = std::make_shared<cmtest::FakeValidator>();
    cm::crud::CrudService crud(m_store, counting);
    // The same decoder without an id is refused by the text overload, with or without validation;
    // given as a list it is accepted.
    crud.importNamespace(id, {}, {json::Json(R"({"name":"decoder/a/0","enabled":true})")}, {}, {}, json::Json(kPolicy),
                         true);
    EXPECT_EQ(crud.listResources(id, ResourceType::DECODER).size(), 1U);
    // The last argument, skipValidation, was true, so the validator must not have been asked at
    // all, not even for the policy.
    EXPECT_EQ(counting->calls.load(), 0);
    // "docs" exists since the first import, so repeating it fails. The text has no "Failed to
    // import namespace" beginning, unlike the same refusal of "ns1" by the text overload.
    EXPECT_EQ(outcome([&] { crud.importNamespace(id, {}, {}, {}, {}, json::Json(kPolicy), true); }),
              "Namespace 'docs' already exists. Import is only allowed into a new namespace");
}

TEST_F(CrudServiceTest, GoneCollaborators)
{
    const NamespaceId ns("ns1");
    // Drops the fixture's pointer to the validator. The store is still there, so the two upserts
    // below differ only in whether their type needs validation.
    m_validator.reset();
    // Key-value databases are never validated.
    EXPECT_EQ(outcome([&]
                      {
                          m_crud->upsertResource(ns, ResourceType::KVDB,
                                                 json::Json(R"({"metadata":{"title":"k"},"enabled":true,"content":{}})"));
                      }),
              "ok");
    // The decoder passes the normaliser, so the failure comes from the missing validator and not
    // from the document.
    EXPECT_EQ(outcome([&] { m_crud->upsertResource(ns, ResourceType::DECODER, json::Json(R"({"name":"decoder/a/0","enabled":true})")); }),
              "Failed to upsert resource of type 'decoder' in namespace 'ns1': Validator is no longer available");

    // The store goes last because the upserts above need it. The wrapper shares the real store
    // with m_real, so both pointers are dropped to let go of it.
    m_store.reset();
    m_real.reset();
    // existsNamespace passes the text on as it is, while createNamespace below puts its own
    // "Failed to create namespace" before the same reason.
    EXPECT_EQ(outcome([&] { m_crud->existsNamespace(ns); }), "CMStore is no longer available");
    EXPECT_EQ(outcome([&] { m_crud->createNamespace(NamespaceId("x")); }),
              "Failed to create namespace 'x': CMStore is no longer available");
}

TEST_F(CrudServiceTest, NullCollaboratorsAreRefused)
{
    // With both pointers null the text names the store, so the store is checked first. The next
    // line passes a real store to get to the validator's check.
    EXPECT_EQ(outcome([&] { cm::crud::CrudService(nullptr, nullptr); }), "CrudService: store pointer cannot be null");
    EXPECT_EQ(outcome([&] { cm::crud::CrudService(m_store, nullptr); }), "CrudService: validator pointer cannot be null");
}
} // namespace
