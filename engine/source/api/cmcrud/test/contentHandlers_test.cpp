// Tests of the content routes against the real CRUD service: namespaces, import, policy,
// resources, validation size limits, and 500 once the service is released.
#include <api/cmcrud/handlers.hpp>

#include <gtest/gtest.h>

#include "contentFixture.hpp"

namespace
{
using nlohmann::json;
using apitest::failure;
using apitest::OK;
namespace handlers = api::cmcrud::handlers;
using httpsrv::Method;

// SetUp binds the handlers to these paths on the test server, so the tests check the handlers and
// not the engine's own routing table.
const char* const LIST = "/_internal/content/namespace/list";
const char* const CREATE = "/_internal/content/namespace/create";
const char* const DELETE_NS = "/_internal/content/namespace/delete";
const char* const IMPORT = "/_internal/content/namespace/import";
const char* const POLICY_UPSERT = "/_internal/content/policy/upsert";
const char* const POLICY_DELETE = "/_internal/content/policy/delete";
const char* const RESOURCE_LIST = "/_internal/content/list";
const char* const RESOURCE_GET = "/_internal/content/get";
const char* const RESOURCE_UPSERT = "/_internal/content/upsert";
const char* const RESOURCE_DELETE = "/_internal/content/delete";
const char* const VALIDATE = "/content/validate/resource";

// Its root_decoder is "d-root", so the namespace it goes into needs a decoder with that id; the
// import documents below bring one along. It has no integrations, which keeps it independent of
// other resources.
const char* const POLICY =
    R"({"metadata":{"title":"p"},"enabled":true,"root_decoder":"d-root","integrations":[],"filters":[],)"
    R"("enrichments":[],"index_unclassified_events":false,"index_discarded_events":false})";
// The port is an integer on purpose: it lets the tests notice when a number has passed through a
// protobuf Struct and become a double.
const char* const DECODER =
    R"({"id":"d-root","name":"decoder/root/0","enabled":true,"normalize":[{"map":[{"source.port":80}]}]})";

// Takes a vector, so `spaces({})` yields an empty array and not a missing or null member.
json spaces(std::vector<std::string> names)
{
    return {{"status", "OK"}, {"spaces", names}};
}

// A JSON text for `body`
std::string quoted(const std::string& text)
{
    // Import takes its document as a JSON string, not as an object, so the text must be escaped:
    // {"a":1} becomes "{\"a\":1}". Policy and resource upserts embed theirs unquoted.
    return json(text).dump();
}

// GoogleTest builds a new fixture for each test, so every test starts from an empty store and its
// own server, and must create the namespaces it needs.
class ContentHandlers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& crud = m_services.crud;
        m_server.add(Method::POST, LIST, handlers::namespaceList(crud));
        m_server.add(Method::POST, CREATE, handlers::namespaceCreate(crud));
        m_server.add(Method::POST, DELETE_NS, handlers::namespaceDelete(crud));
        m_server.add(Method::POST, IMPORT, handlers::namespaceImport(crud));
        m_server.add(Method::POST, POLICY_UPSERT, handlers::policyUpsert(crud));
        m_server.add(Method::POST, POLICY_DELETE, handlers::policyDelete(crud));
        m_server.add(Method::POST, RESOURCE_LIST, handlers::resourceList(crud));
        m_server.add(Method::POST, RESOURCE_GET, handlers::resourceGet(crud));
        m_server.add(Method::POST, RESOURCE_UPSERT, handlers::resourceUpsert(crud));
        m_server.add(Method::POST, RESOURCE_DELETE, handlers::resourceDelete(crud));
        // The resource limit is 50000 bytes and the kvdb limit 100000, so the check made before
        // parsing uses 100000.
        m_server.add(Method::POST, VALIDATE, handlers::resourceValidate(crud, 50000, 100000));
        // With the resource limit off, the check before parsing is off too, and just kvdb bodies
        // are limited.
        m_server.add(Method::POST, "/validate/kvdb-only", handlers::resourceValidate(crud, 0, 100000));
        m_server.add(Method::POST, "/validate/unlimited", handlers::resourceValidate(crud, 0, 0));
        // Started after the last route is added, so the tests see the complete set.
        m_server.start();
    }

    // The answer's error text begins with `prefix` (parser texts are the library's own).
    void expectRefusedWith(const std::string& path,
                           const std::string& body,
                           const std::string& prefix,
                           json extra = json::object())
    {
        const auto got = m_server.post(path, body);
        // Checks the status, the start of the error text and then the whole body. The list routes
        // send an empty array along with an error, which the caller passes in `extra`.
        EXPECT_EQ(got.status, 400) << path << " " << body;
        const auto error = got.body.value("error", std::string());
        EXPECT_TRUE(error.starts_with(prefix)) << path << " " << body << ": " << error;
        // Rebuilt from the error text received, so the comparison leaves the library's wording
        // open but still fails on a missing or additional member.
        auto expected = failure(error);
        expected.update(extra);
        EXPECT_EQ(got.body, expected) << path << " " << body;
    }

    // Declared before the server, so it is destroyed after it: the services outlast the server
    // that calls them.
    apitest::ContentServices m_services;
    testutils::ApiServer m_server;
};

TEST_F(ContentHandlers, Namespaces)
{
    // An empty body is read as an empty request, and a member the request does not know is
    // ignored.
    testutils::expectAnswers(m_server,
                             LIST,
                             {{"", 200, spaces({})}, {"{}", 200, spaces({})}, {R"({"x":1})", 200, spaces({})}});
    // Unparsable text is a 400, yet the answer still carries the empty "spaces" array.
    expectRefusedWith(LIST, "nope", "Failed to parse protobuff json request: ", {{"spaces", json::array()}});
    // The space is checked for presence first and for form second; "my-ns" fails because of its
    // hyphen. The two namespaces created here are used by the rest of the test.
    testutils::expectAnswers(
        m_server,
        CREATE,
        {
            {"", 400, failure("Field /space cannot be empty")},
            {R"({"space":"my-ns"})", 400, failure("Invalid namespace ID: my-ns")},
            {R"({"space":"ns1"})", 200, OK},
            {R"({"space":"ns2","other":true})", 200, OK},
        });
    // Creating a name that already exists is a failure of the service, answered 400, not a silent
    // success.
    expectRefusedWith(CREATE, R"({"space":"ns1"})", "Failed to create namespace 'ns1': ");
    // In the service's order.
    auto listed = m_server.post(LIST, "").body;
    // Sorted here because the route promises no order and the comparison below is exact.
    std::sort(listed["spaces"].begin(), listed["spaces"].end());
    EXPECT_EQ(listed, spaces({"ns1", "ns2"}));
    testutils::expectAnswers(m_server,
                             DELETE_NS,
                             {
                                 {"{}", 400, failure("Field /space cannot be empty")},
                                 {R"({"space":"a b"})", 400, failure("Invalid namespace ID: a b")},
                                 {R"({"space":"ns2"})", 200, OK},
                             });
    // Deletion is not idempotent: the second request for ns2 is refused because the first one
    // removed it.
    expectRefusedWith(DELETE_NS, R"({"space":"ns2"})", "Failed to delete namespace 'ns2': ");
    // Shows that deleting ns2 left ns1 in place.
    testutils::expectAnswers(m_server, LIST, {{"", 200, spaces({"ns1"})}});
}

TEST_F(ContentHandlers, ImportAndPolicy)
{
    const auto content = apitest::importDocument();
    // The last two bodies are identical, so their order matters: the first creates "imp" and the
    // second finds it standing. The refusals before them must not create it. An empty jsonContent
    // string counts as missing.
    testutils::expectAnswers(
        m_server,
        IMPORT,
        {
            {"", 400, failure("Field /space cannot be empty")},
            {R"({"space":"imp"})", 400, failure("Field /jsonContent cannot be empty")},
            {R"({"space":"imp","jsonContent":""})", 400, failure("Field /jsonContent cannot be empty")},
            {R"({"space":"im-p","jsonContent":"{}"})", 400, failure("Invalid namespace ID: im-p")},
            {R"({"space":"imp","jsonContent":)" + quoted(content) + "}", 200, OK},
            {R"({"space":"imp","jsonContent":)" + quoted(content) + "}",
             400,
             failure("Failed to import namespace 'imp': Namespace 'imp' already exists. Import is only allowed into "
                     "a new namespace")},
        });
    // The text reaches the service unchanged, without force, and never with an origin space.
    ASSERT_TRUE(m_services.crud->lastImport);
    // The recording service notes its arguments before forwarding, so this is the text of the last
    // import to reach it, which is the refused duplicate.
    EXPECT_EQ(m_services.crud->lastImport->document, content);
    EXPECT_FALSE(m_services.crud->lastImport->force);
    EXPECT_EQ(m_services.crud->lastImport->originSpace, "");

    // A parent that stands later is refused without force, imported with it.
    const std::string later =
        R"({"policy":)" + std::string(POLICY) + R"(,"resources":{"decoders":[)"
        + R"({"id":"d-root","name":"decoder/root/0","parents":["decoder/b/0"],"enabled":true},)"
        + R"({"id":"d-b","name":"decoder/b/0","enabled":true}]}})";
    // The decoder d-root names decoder/b/0 as parent, but that decoder comes after it in the
    // document, so an unforced import does not find it.
    expectRefusedWith(IMPORT,
                      R"({"space":"later","jsonContent":)" + quoted(later) + "}",
                      "Failed to import namespace 'later': Asset validation failed in namespace 'later': Parent "
                      "'decoder/b/0' referenced by asset 'decoder/root/0' does not exist.");
    // The same space name works right after the refusal, which also shows that a failed import
    // leaves no namespace behind; otherwise this would fail as a duplicate.
    testutils::expectAnswers(
        m_server, IMPORT, {{R"({"space":"later","force":true,"jsonContent":)" + quoted(later) + "}", 200, OK}});
    EXPECT_TRUE(m_services.crud->lastImport->force);

    // The checks run in the order space, document, namespace form. The third body therefore needs
    // a document with a member in it to get as far as the namespace error.
    testutils::expectAnswers(
        m_server,
        POLICY_UPSERT,
        {
            {"", 400, failure("Field /space cannot be empty")},
            {R"({"space":"imp"})", 400, failure("Field /jsonContent cannot be empty")},
            {R"({"space":"im-p","jsonContent":{"a":1}})", 400, failure("Invalid namespace ID: im-p")},
        });
    // A Struct must be an object, so a number fails the first parse.
    expectRefusedWith(POLICY_UPSERT, R"({"space":"imp","jsonContent":5})", "Failed to parse protobuff json request: ");
    // The empty object is present and reaches the service, which refuses it.
    expectRefusedWith(POLICY_UPSERT, R"({"space":"imp","jsonContent":{}})", "Failed to upsert policy in namespace 'imp': ");
    // The document is recorded before the service judges it, so it can be inspected although the
    // request was answered 400.
    EXPECT_EQ(m_services.crud->lastDocument->str(), "{}");
    // "imp" already holds d-root from its import, which this policy needs as its root decoder.
    testutils::expectAnswers(
        m_server, POLICY_UPSERT, {{R"({"space":"imp","jsonContent":)" + std::string(POLICY) + "}", 200, OK}});
    // Numbers keep their JSON types: the Struct would have made every number a double.
    expectRefusedWith(
        POLICY_UPSERT, R"({"space":"imp","jsonContent":{"n":1,"f":1.5}})", "Failed to upsert policy in namespace 'imp': ");
    // Compared as text, where an integer that had become a double could show up as 1.0.
    EXPECT_EQ(m_services.crud->lastDocument->str(), R"({"n":1,"f":1.5})");

    // The policy upserted above is what this deletes.
    testutils::expectAnswers(m_server,
                             POLICY_DELETE,
                             {
                                 {"", 400, failure("Field /space cannot be empty")},
                                 {R"({"space":"imp"})", 200, OK},
                             });
    // A well-formed name without a namespace passes the route's checks and is refused by the
    // service.
    expectRefusedWith(POLICY_DELETE, R"({"space":"nope"})", "Failed to delete policy in namespace 'nope': ");
}

TEST_F(ContentHandlers, Resources)
{
    // Upserts do not create a namespace, so it has to stand before the resources go in.
    testutils::expectAnswers(m_server, CREATE, {{R"({"space":"ns1"})", 200, OK}});
    const json noResources = {{"resources", json::array()}};
    // The list route adds an empty "resources" array to its errors, whether they are answered 400
    // or 200.
    auto listFailure = [&](const std::string& text)
    {
        auto answer = failure(text);
        answer.update(noResources);
        return answer;
    };
    // Each refused body lacks one thing more than the next check allows, which pins the order:
    // space, type, presence of the document, value of the type. The empty object counts as
    // present, and "Decoder" fails because the type text is case-sensitive.
    testutils::expectAnswers(
        m_server,
        RESOURCE_UPSERT,
        {
            {R"({"type":"decoder"})", 400, failure("Field /space cannot be empty")},
            {R"({"space":"ns1"})", 400, failure("Field /type is required")},
            // Presence comes before the type's value.
            {R"({"space":"ns1","type":"thing"})", 400, failure("Field /jsonContent cannot be empty")},
            {R"({"space":"ns1","type":"thing","jsonContent":{}})", 400, failure("Unsupported value for /type")},
            {R"({"space":"ns1","type":"Decoder","jsonContent":{}})", 400, failure("Unsupported value for /type")},
            {R"({"space":"ns1","type":"decoder","jsonContent":)" + std::string(DECODER) + "}", 200, OK},
        });
    // An integer reaches the service as an integer, not as the Struct's double.
    EXPECT_EQ(m_services.crud->lastDocument->getInt64("/normalize/0/map/0/source.port"), std::optional<std::int64_t>(80));
    // The route's own checks pass here; the missing name is found by the service, whose text is
    // passed on whole.
    testutils::expectAnswers(
        m_server,
        RESOURCE_UPSERT,
        {
            {R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d2","enabled":true}})",
             400,
             failure("Failed to upsert resource of type 'decoder' in namespace 'ns1': Missing or empty asset name at "
                     "JSON path '/name'")},
        });
    // An array cannot be a Struct, so this fails while the request is parsed and does not reach
    // the service.
    expectRefusedWith(RESOURCE_UPSERT,
                      R"({"space":"ns1","type":"decoder","jsonContent":[1]})",
                      "Failed to parse protobuff json request: ");
    // Well-formed JSON with a valid name, refused for the value: source.port does not take the
    // text "abc".
    expectRefusedWith(RESOURCE_UPSERT,
                      R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d3","name":"decoder/x/0","normalize":[{"map":[{"source.port":"abc"}]}]}})",
                      "Failed to upsert resource of type 'decoder' in namespace 'ns1': ");

    // The route's own refusals are 400, while the malformed namespace "n-1" is raised inside the
    // listing and gives 200 with an error. "output" can be listed, though it cannot be validated.
    // The last case shows that the refused d2 and d3 were not stored.
    testutils::expectAnswers(
        m_server,
        RESOURCE_LIST,
        {
            {R"({"type":"decoder"})", 400, listFailure("Field /space cannot be empty")},
            {R"({"space":"ns1"})", 400, listFailure("Field /type is required")},
            {R"({"space":"ns1","type":"Decoder"})", 400, listFailure("Unsupported value for /type")},
            {R"({"space":"n-1","type":"decoder"})", 200, listFailure("Invalid namespace ID: n-1")},
            {R"({"space":"ns1","type":"output"})", 200, {{"status", "OK"}, {"resources", json::array()}}},
            {R"({"space":"ns1","type":"decoder"})",
             200,
             {{"status", "OK"}, {"resources", {{{"uuid", "d-root"}, {"name", "decoder/root/0"}}}}}},
        });

    // Too long for the uuid check, so it must be refused by the route and not looked up in the
    // store.
    const std::string longUuid(257, 'u');
    // Get and delete share their checks on space and uuid, so one table serves both. The last uuid
    // holds a literal tab character.
    for (const auto* path : {RESOURCE_GET, RESOURCE_DELETE})
    {
        testutils::expectAnswers(
            m_server,
            path,
            {
                {R"({"uuid":"d-root"})", 400, failure("Field /space cannot be empty")},
                {R"({"space":"ns1"})", 400, failure("Field /uuid cannot be empty")},
                {R"({"space":"ns1","uuid":")" + longUuid + R"("})", 400, failure("Field /uuid is not a valid identifier")},
                {R"({"space":"ns1","uuid":"a	b"})", 400, failure("Field /uuid is not a valid identifier")},
            });
    }
    // A failed read is answered 200.
    const auto missing = m_server.post(RESOURCE_GET, R"({"space":"ns1","uuid":"nope"})");
    // Status and body disagree by design here: the route answers 200 and reports the failure in
    // the body, so clients have to read "status".
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body["status"], "ERROR");
    EXPECT_TRUE(missing.body["error"].get<std::string>().starts_with(
        "Failed to get resource with UUID 'nope' in namespace 'ns1': "))
        << missing.body;
    // A malformed namespace is raised inside the read, so it too comes back as 200 with an error,
    // unlike the 400 of upsert.
    EXPECT_EQ(m_server.post(RESOURCE_GET, R"({"space":"n-1","uuid":"d-root"})").body, failure("Invalid namespace ID: n-1"));

    // The document as stored, integers staying integers, after "status".
    const auto got = m_server.post(RESOURCE_GET, R"({"space":"ns1","uuid":"d-root"})");
    EXPECT_EQ(got.status, 200);
    // Checked on the raw text because the parsed object does not keep the order of its members.
    EXPECT_TRUE(got.raw.starts_with(R"({"status":"OK","jsonContent":{)")) << got.raw;
    EXPECT_EQ(got.body, json({{"status", "OK"}, {"jsonContent", json::parse(DECODER)}}));
    // Needed beside the comparison above: nlohmann's json treats 80 and 80.0 as equal, so that
    // check alone would accept a double.
    EXPECT_TRUE(got.body["jsonContent"]["normalize"][0]["map"][0]["source.port"].is_number_integer());

    testutils::expectAnswers(m_server, RESOURCE_DELETE, {{R"({"space":"ns1","uuid":"d-root"})", 200, OK}});
    // The decoder is gone after the first deletion, so repeating the request is refused with 400,
    // where a failed get is answered 200.
    expectRefusedWith(RESOURCE_DELETE,
                      R"({"space":"ns1","uuid":"d-root"})",
                      "Failed to delete resource with UUID 'd-root' in namespace 'ns1': ");
}

// Members a decoder does not take are dropped and named in the answer; a block's
// unknown stage on a field is still refused.
TEST_F(ContentHandlers, DroppedMembersAreNamedInTheAnswer)
{
    testutils::expectAnswers(m_server, CREATE, {{R"({"space":"ns1"})", 200, OK}});
    // The "warnings" member appears just when something was dropped; otherwise the answer equals
    // the plain OK.
    const auto warned = [](std::vector<std::string> warnings) { return json {{"status", "OK"}, {"warnings", warnings}}; };
    // The first two documents have misspelt members at the top level and inside a normalize block,
    // and the warnings come in that order. "title" resembles nothing a decoder takes, so it is
    // accepted without a warning. "norm|x" sits in a block and fails the whole document.
    testutils::expectAnswers(
        m_server,
        RESOURCE_UPSERT,
        {
            {R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d1","name":"decoder/w/0","enabled":true,)"
             R"("nromalize":[{"map":[{"source.port":80}]}]}})",
             200,
             warned({"Decoder 'decoder/w/0' member 'nromalize' is none it takes and is dropped; did you mean "
                     "'normalize'?"})},
            {R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d2","name":"decoder/u/0","enabled":true,)"
             R"("uid":"x","normalize":[{"mpa":[]}]}})",
             200,
             warned({"Decoder 'decoder/u/0' member 'uid' is none it takes and is dropped; did you mean 'id'?",
                     "Decoder 'decoder/u/0' normalize block member 'mpa' is none it takes and is dropped; did you "
                     "mean 'map'?"})},
            // Like no member it takes: the plain answer.
            {R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d3","name":"decoder/t/0","enabled":true,)"
             R"("title":"t"}})",
             200,
             OK},
            {R"({"space":"ns1","type":"decoder","jsonContent":{"id":"d4","name":"decoder/n/0","enabled":true,)"
             R"("normalize":[{"norm|x":["<~>"]}]}})",
             400,
             failure("Failed to upsert resource of type 'decoder' in namespace 'ns1': Decoder 'decoder/n/0' normalize "
                     "block member 'norm|x' is none it takes; did you mean 'parse|x'?")},
        });
    // Stored without what was dropped.
    EXPECT_EQ(m_server.post(RESOURCE_GET, R"({"space":"ns1","uuid":"d1"})").body["jsonContent"],
              json({{"name", "decoder/w/0"}, {"enabled", true}, {"id", "d1"}}));
    // The decoders d1, d2 and d3 were stored despite unknown members; d4 was refused, so three
    // remain.
    EXPECT_EQ(m_services.crud->listResources(cm::store::NamespaceId("ns1"), cm::store::ResourceType::DECODER).size(), 3U);

    // Validation gives the same warnings as an upsert, without a namespace and without storing the
    // decoder.
    testutils::expectAnswers(
        m_server,
        VALIDATE,
        {{R"({"type":"decoder","resource":{"id":"d1","name":"decoder/v/0","enabled":true,"chekc":"$a == 1"}})",
          200,
          warned({"Decoder 'decoder/v/0' member 'chekc' is none it takes and is dropped; did you mean 'check'?"})}});

    // One such member no longer fails the whole import.
    const std::string content =
        R"({"policy":)" + std::string(POLICY) + R"(,"resources":{"decoders":[)"
        + R"({"id":"d-root","name":"decoder/root/0","enabled":true,"ip":"10.0.0.1","note|x":1},)"
        + R"({"id":"d-b","name":"decoder/b/0","parnets":["decoder/root/0"],"enabled":true}]}})";
    // Warnings from several decoders are gathered into one answer in document order. "note|x" has
    // no close match, so its warning ends without a suggestion. As "parnets" is dropped,
    // decoder/b/0 goes in without a parent.
    testutils::expectAnswers(
        m_server,
        IMPORT,
        {{R"({"space":"imp","jsonContent":)" + quoted(content) + "}",
          200,
          warned({"Decoder 'decoder/root/0' member 'ip' is none it takes and is dropped; did you mean 'id'?",
                  "Decoder 'decoder/root/0' member 'note|x' is none it takes and is dropped",
                  "Decoder 'decoder/b/0' member 'parnets' is none it takes and is dropped; did you mean "
                  "'parents'?"})}});
    // Both decoders were imported; dropping members did not drop the decoders themselves.
    EXPECT_EQ(m_services.crud->listResources(cm::store::NamespaceId("imp"), cm::store::ResourceType::DECODER).size(), 2U);
}

// A validation body of exactly `size` bytes: the resource and a member the parser ignores.
std::string sized(const std::string& type, const std::string& resource, std::size_t size)
{
    // The padding goes into a "pad" member that the request does not know, so it adds to the
    // body's size without changing the resource.
    const std::string head = R"({"type":")" + type + R"(","resource":)" + resource + R"(,"pad":")";
    const std::string tail = "\"}";
    // The subtraction is unsigned, so `size` must be at least the length of head and tail
    // together. For the decoder used below the head has 84 characters and the tail 2, so a size of
    // 60000 gives 59914 padding characters.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(ContentHandlers, ResourceValidationLimits)
{
    // The three resources are complete enough to pass validation, so a refusal in the size cases
    // can come from the size alone.
    const std::string decoder = R"({"id":"d1","name":"decoder/v/0","enabled":true})";
    const std::string filter = R"({"id":"f1","name":"filter/v/0","enabled":true,"type":"pre-filter"})";
    const std::string kvdb = R"({"id":"k1","metadata":{"title":"k"},"enabled":true,"content":{}})";
    // The larger of the two limits given to VALIDATE in SetUp. This text names no type because the
    // body has not been parsed at that point.
    const auto documentLimit = failure("Request body exceeds maximum allowed document size of 100000 bytes");
    // The sizes sit on both sides of each limit. On VALIDATE, 60000 bytes are too many for a
    // decoder but not for a kvdb, and a filter passes at exactly 50000 but not at 50001. With the
    // resource limit off, a decoder of 100001 bytes passes, while a kvdb of that size is still
    // refused by its own limit.
    const struct
    {
        const char* path;
        std::string body;
        int status;
        json answer;
    } cases[] = {
        {VALIDATE, sized("decoder", decoder, 100001), 413, documentLimit},
        // The whole-document limit is checked before the body is read.
        {VALIDATE, std::string(100001, '{'), 413, documentLimit},
        {VALIDATE, sized("decoder", decoder, 60000), 413,
         failure("Request body exceeds maximum allowed size of 50000 bytes for type 'decoder'")},
        {VALIDATE, sized("kvdb", kvdb, 60000), 200, OK},
        {VALIDATE, sized("filter", filter, 50000), 200, OK},
        {VALIDATE, sized("filter", filter, 50001), 413,
         failure("Request body exceeds maximum allowed size of 50000 bytes for type 'filter'")},
        {"/validate/kvdb-only", sized("decoder", decoder, 100001), 200, OK},
        {"/validate/kvdb-only", sized("kvdb", kvdb, 100001), 413,
         failure("Request body exceeds maximum allowed size of 100000 bytes for type 'kvdb'")},
        {"/validate/unlimited", sized("kvdb", kvdb, 200000), 200, OK},
        {VALIDATE, R"({"type":"output","resource":{"name":"output/o/0"}})", 400, failure("Unsupported value for /type")},
        {VALIDATE, R"({"type":"Decoder","resource":{"name":"decoder/o/0"}})", 400, failure("Unsupported value for /type")},
        {VALIDATE, R"({"type":"decoder","resource":{}})", 400, failure("Field /resource cannot be empty")},
        {VALIDATE, R"({"type":"decoder"})", 400, failure("Field /resource cannot be empty")},
        {VALIDATE, "", 400, failure("Field /type is required")},
        {VALIDATE, R"({"resource":{}})", 400, failure("Field /type is required")},
        {VALIDATE, R"({"type":"decoder","resource":{"name":"decoder/v/0","enabled":true}})", 400,
         failure("Failed to validate resource of type 'decoder': Asset 'decoder/v/0' is missing required UUID at "
                 "JSON path '/id'")},
    };
    for (const auto& c : cases)
    {
        const auto got = m_server.post(c.path, c.body);
        // The message shows just the first 80 characters, since some bodies are far over 100000
        // bytes long.
        EXPECT_EQ(got.status, c.status) << c.path << " " << c.body.substr(0, 80);
        EXPECT_EQ(got.body, c.answer) << c.path << " " << c.body.substr(0, 80);
        // Refusals carry the JSON content type as well, the 413 ones included.
        EXPECT_EQ(got.contentType, "application/json");
    }
    // Kept out of the table because the rest of the text comes from the builder; the route's own
    // part is the prefix.
    expectRefusedWith(VALIDATE,
                      R"({"type":"decoder","resource":{"id":"d1","name":"decoder/v/0","normalize":[{"map":[{"source.port":"abc"}]}]}})",
                      "Failed to validate resource of type 'decoder': ");
    // Nothing was stored.
    EXPECT_TRUE(m_services.crud->listNamespaces().empty());
}

TEST_F(ContentHandlers, EveryRouteAnswers500OnceTheServiceIsReleased)
{
    // A listing the service cannot make is answered 200.
    m_services.validator.reset();
    // The CRUD service does not keep the store alive, so dropping the fixture's pointers leaves a
    // live service without a store. That is a different failure from a released service and is
    // told apart by its status, 200 against 500.
    m_services.store.reset();
    testutils::expectAnswers(
        m_server, LIST, {{"", 200, {{"status", "ERROR"}, {"error", "CMStore is no longer available"}, {"spaces", json::array()}}}});

    // The handlers hold the service weakly, so this drops its last owner. A handler that captured
    // the shared pointer would keep the service alive and fail the expectations below.
    m_services.crud.reset();
    auto gone = failure("Error: Handler is not initialized");
    // The two list routes keep their array member even in a 500, "spaces" for one and "resources"
    // for the other.
    auto withList = [&](const char* member)
    {
        auto answer = gone;
        answer[member] = json::array();
        return answer;
    };
    // The body sent to these routes has a space and nothing else. Several of them would refuse it
    // with 400 for a missing type, uuid or document, so the 500 also shows that the service is
    // checked before the fields.
    const std::vector<std::pair<const char*, json>> routes {
        {LIST, withList("spaces")},  {CREATE, gone},          {DELETE_NS, gone},       {IMPORT, gone},
        {POLICY_UPSERT, gone},       {POLICY_DELETE, gone},   {RESOURCE_LIST, withList("resources")},
        {RESOURCE_GET, gone},        {RESOURCE_UPSERT, gone}, {RESOURCE_DELETE, gone}, {VALIDATE, gone},
    };
    for (const auto& [path, answer] : routes)
    {
        testutils::expectAnswers(m_server, path, {{R"({"space":"ns1"})", 500, answer}});
    }
    // Before any size check.
    testutils::expectAnswers(m_server, VALIDATE, {{std::string(200000, 'x'), 500, gone}});
}
} // namespace
