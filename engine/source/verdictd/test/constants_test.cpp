// The fixed texts, pointers, names and schema registrations that the engine's
// units set up before main, in one table.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <cmstore/cmstore.hpp>
#include <cmstore/namespaceId.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/startStatus.hpp>
#include <store/store.hpp>

#include <crud.pb.h>
#include <engine.pb.h>
#include <event_dumper.pb.h>
#include <geo.pb.h>
#include <ioc.pb.h>
#include <metrics.pb.h>
#include <rawevtindexer.pb.h>
#include <router.pb.h>
#include <status.pb.h>
#include <tester.pb.h>

#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
namespace engine = com::kelto::api::engine;
using google::protobuf::Descriptor;
using google::protobuf::FileDescriptor;

// Compares the protobuf schemas linked into the test, and values read through the logging, json,
// cmstore and store libraries, with literals written here. Both tests walk a local table and trace
// the row's name, so a failure says which row it came from. The schema test goes from one
// generated message to its file descriptor, then uses the two messageTypes overloads and imports
// to reduce that file to a count and a list of names. The second test keeps one closure per row;
// the rows that touch the disk share a temporary directory but use separate folders in it.
int messageTypes(const Descriptor& message)
{
    // Starts at 1 for the message itself. A message with two nested types, one of which nests
    // another, gives 1 + 1 + 2 = 4. The entry type that protobuf generates for a map field is
    // nested too, so adding a map field raises the count.
    int count = 1;
    for (int i = 0; i < message.nested_type_count(); ++i)
    {
        count += messageTypes(*message.nested_type(i));
    }
    return count;
}

// Sums over the top-level messages only, since the other overload already descends into the nested
// ones. Messages of imported files are not included: crud.proto's 16 leaves out the one in
// engine.proto.
int messageTypes(const FileDescriptor& file)
{
    int count = 0;
    for (int i = 0; i < file.message_type_count(); ++i)
    {
        count += messageTypes(*file.message_type(i));
    }
    return count;
}

// Lists direct imports in the order the schema declares them. The caller compares whole vectors,
// so swapping two import lines in a schema fails the test just as a missing import does.
std::vector<std::string> imports(const FileDescriptor& file)
{
    std::vector<std::string> names;
    for (int i = 0; i < file.dependency_count(); ++i)
    {
        names.push_back(file.dependency(i)->name());
    }
    return names;
}

TEST(EngineConstants, SchemaFilesRegisteredWithTheirPackagesImportsAndMessages)
{
    struct Row
    {
        // Borrowed from protobuf, which keeps generated descriptors for the life of the program;
        // the row must not delete it.
        const FileDescriptor* file;
        const char* name;
        const char* package;
        std::vector<std::string> imports;
        int messages;
    };
    const std::vector<std::string> engineOnly {"engine.proto"};
    const std::vector<std::string> withStruct {"engine.proto", "google/protobuf/struct.proto"};
    // Any message of a schema leads to the same file descriptor, so the one named in a row is just
    // a way in. Adding a message, nested or not, means raising the last number of that schema's
    // row.
    const Row rows[] = {
        {engine::content::ResourceSummary::descriptor()->file(), "crud.proto", "com.kelto.api.engine.content", withStruct, 16},
        {engine::GenericStatus_Response::descriptor()->file(), "engine.proto", "com.kelto.api.engine", {}, 1},
        {engine::event_dumper::EventDumperActivate_Request::descriptor()->file(), "event_dumper.proto",
         "com.kelto.api.engine.event_dumper", engineOnly, 4},
        {engine::geo::DbEntry::descriptor()->file(), "geo.proto", "com.kelto.api.engine.geo", withStruct, 5},
        {engine::ioc::UpdateIoc_Request::descriptor()->file(), "ioc.proto", "com.kelto.api.engine.ioc", engineOnly, 3},
        {engine::metrics::Enable_Request::descriptor()->file(), "metrics.proto", "com.kelto.api.engine.metrics",
         engineOnly, 10},
        {engine::rawevtindexer::RawEvtIndexerStatus_Request::descriptor()->file(), "rawevtindexer.proto",
         "com.kelto.api.engine.rawevtindexer", engineOnly, 2},
        {engine::router::EntryPost::descriptor()->file(), "router.proto", "com.kelto.api.engine.router", engineOnly, 11},
        {engine::status::StatusGet_Request::descriptor()->file(), "status.proto", "com.kelto.api.engine.status",
         engineOnly, 7},
        {engine::tester::SessionPost::descriptor()->file(), "tester.proto", "com.kelto.api.engine.tester", withStruct, 17},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(row.file, nullptr);
        EXPECT_EQ(row.file->name(), row.name);
        EXPECT_EQ(row.file->package(), row.package);
        EXPECT_EQ(row.file->syntax(), FileDescriptor::SYNTAX_PROTO3);
        EXPECT_EQ(imports(*row.file), row.imports);
        EXPECT_EQ(messageTypes(*row.file), row.messages);
        // Registered before main, so the generated pool finds it by name.
        EXPECT_EQ(google::protobuf::DescriptorPool::generated_pool()->FindFileByName(row.name), row.file);
    }
}

TEST(EngineConstants, TextsPointersAndNames)
{
    // Declared before the rows because two closures hold it by reference, and so it is destroyed
    // after them.
    manager_config::test::TempDir dir;
    struct Row
    {
        const char* name;
        // An ASSERT inside a closure returns from that closure alone, so the rows after a failed
        // one still run.
        std::function<void()> check;
    };
    const Row rows[] = {
        {"every level is in the level table",
         []
         {
             // Covers the seven values 0 to 6. The cast accepts any integer, so a level added
             // beyond 6 is not covered until this bound is raised.
             for (int level = 0; level <= 6; ++level)
             {
                 EXPECT_NO_THROW(logging::shouldLog(static_cast<logging::Level>(level))) << level;
             }
         }},
        {"the root pointer is the whole document",
         []
         {
             const json::Json document(R"({"a":{"b":1}})");
             // In JSON Pointer the empty string refers to the document itself, not to a member
             // with an empty name; hence the checks for an object that holds "a".
             const auto* value = document.at(json::makeJsonPointer(""));
             ASSERT_NE(value, nullptr);
             EXPECT_TRUE(value->IsObject());
             EXPECT_TRUE(value->HasMember("a"));
         }},
        {"the agent id pointer is three levels deep",
         []
         {
             const json::Json document(R"({"kelto":{"agent":{"id":"007"}}})");
             const auto* value = document.at(json::makeJsonPointer("/kelto/agent/id"));
             ASSERT_NE(value, nullptr);
             // The id is a JSON string, so its leading zeros must survive.
             EXPECT_STREQ(value->GetString(), "007");
         }},
        {"the builder's dotted names are nested pointers",
         []
         {
             // A slash goes in front and each dot becomes a slash, so three dotted parts give
             // three levels. An underscore is not a separator: "allowed_fields" stays one level.
             EXPECT_EQ(json::Json::dotPathToPointer("name"), "/name");
             EXPECT_EQ(json::Json::dotPathToPointer("allowed_fields"), "/allowed_fields");
             EXPECT_EQ(json::Json::dotPathToPointer("kelto.integration.category"), "/kelto/integration/category");
             EXPECT_EQ(json::Json::dotPathToPointer("kelto.integration.name"), "/kelto/integration/name");
             EXPECT_EQ(json::Json::dotPathToPointer("kelto.integration.decoders"), "/kelto/integration/decoders");
         }},
        {"the reserved namespaces cannot be made, an ordinary one can",
         [&dir]
         {
             fs::create_directories(dir.path() / "ruleset");
             fs::create_directories(dir.path() / "outputs/default");
             // Built on folders that already exist; the line above creates "outputs" as the parent
             // of "outputs/default".
             cm::store::CMStore store((dir.path() / "ruleset").string(), (dir.path() / "outputs").string());
             for (const char* reserved : {"output", "system", "default"})
             {
                 try
                 {
                     store.createNamespace(cm::store::NamespaceId(reserved));
                     // Reached only if the store accepted the name. The failure is not fatal, so
                     // the remaining reserved names are still tried.
                     ADD_FAILURE() << reserved << " was created";
                 }
                 catch (const std::exception& e)
                 {
                     // Comparing the full text, name included, keeps an unrelated exception from
                     // passing as the refusal. That covers the NamespaceId constructor as well,
                     // since it runs inside the same try.
                     EXPECT_EQ(std::string(e.what()), std::string("Namespace name is forbidden: ") + reserved);
                 }
             }
             // Begins with the reserved "default", so it is accepted only if names are compared
             // whole and not by prefix.
             EXPECT_NO_THROW(store.createNamespace(cm::store::NamespaceId("defaults")));
         }},
        {"the placeholder namespace id is a valid id",
         [] { EXPECT_EQ(cm::store::NamespaceId("dummy_ns_id").toStr(), "dummy_ns_id"); }},
        {"the start status lives in engine/status/0",
         [&dir]
         {
             fs::create_directories(dir.path() / "store");
             auto store = std::make_shared<store::Store>(
                 std::make_shared<store::drivers::FileDriver>((dir.path() / "store").string()));
             // The first call on an empty store returns true and leaves the file behind. The
             // second returns false although its time differs, so the order of these calls
             // matters.
             EXPECT_TRUE(store::utils::updateStartStatus(store, "2026-01-01T00:00:00Z"));
             EXPECT_TRUE(fs::is_regular_file(dir.path() / "store/engine/status/0"));
             EXPECT_FALSE(store::utils::updateStartStatus(store, "2026-01-02T00:00:00Z"));
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.check();
    }
}
} // namespace
