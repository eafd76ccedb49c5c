// Tests of the content messages' JSON form: namespaces, import text, Struct presence,
// resource requests and answers.
#include <gtest/gtest.h>

#include <crud.pb.h>

#include "printed.hpp"

namespace eng = com::kelto::api::engine;
namespace content = com::kelto::api::engine::content;
using nlohmann::json;

TEST(ContentMessages, NamespaceMessages)
{
    content::namespaceGet_Response list;
    list.set_status(eng::OK);
    // A repeated field has no presence, so `spaces` prints as an empty array, while the unset
    // `error` is left out.
    EXPECT_EQ(printed(list), json::parse(R"({"status":"OK","spaces":[]})"));
    list.add_spaces("std");
    list.add_spaces("draft");
    EXPECT_EQ(printed(list).at("spaces"), json::parse(R"(["std","draft"])"));
    expectRoundTrip(list);

    // An unknown member must not stop the parse.
    parsed<content::namespaceGet_Request>(R"({"x":1})");
    EXPECT_EQ(parsed<content::namespacePost_Request>(R"({"space":"a"})").space(), "a");
    // A missing string field reads as empty, so after parsing it cannot be told from one sent as
    // `""`.
    EXPECT_EQ(parsed<content::namespaceDelete_Request>("{}").space(), "");
    EXPECT_EQ(parsed<content::policyDelete_Request>(R"({"space":"b"})").space(), "b");
}

TEST(ContentMessages, ImportCarriesDocumentAsText)
{
    // Here `jsonContent` is a string field holding an escaped document. Parsing removes one level
    // of escaping and leaves the document itself uninterpreted.
    auto req = parsed<content::namespaceImport_Request>(
        R"({"space":"ns","jsonContent":"{\"policy\":{},\"resources\":{}}","force":true})");
    EXPECT_EQ(req.jsoncontent(), R"({"policy":{},"resources":{}})");
    EXPECT_TRUE(req.force());
    EXPECT_FALSE(parsed<content::namespaceImport_Request>(R"({"space":"ns"})").force());
    expectRoundTrip(req);

    // An object in place of the text is a parse error, not converted to a string. `jsonToMessage`
    // is called directly so that the error can be inspected.
    auto objectInPlace = api::jsonToMessage<content::namespaceImport_Request>(R"({"space":"ns","jsonContent":{}})");
    EXPECT_TRUE(std::holds_alternative<base::Error>(objectInPlace));
}

TEST(ContentMessages, StructFieldsPresence)
{
    EXPECT_FALSE(parsed<content::policyPost_Request>(R"({"space":"s"})").has_jsoncontent());
    // For a Struct field, JSON null counts the same as leaving the field out.
    EXPECT_FALSE(parsed<content::policyPost_Request>(R"({"space":"s","jsonContent":null})").has_jsoncontent());
    auto post = parsed<content::policyPost_Request>(R"({"space":"s","jsonContent":{"title":"p","n":2}})");
    ASSERT_TRUE(post.has_jsoncontent());
    EXPECT_EQ(printed(post).at("jsonContent"), json::parse(R"({"title":"p","n":2})"));
    // A Struct holds a JSON object only, so an array, a string and a number are each refused while
    // parsing, before a handler could see them.
    for (const char* notObject : {R"({"jsonContent":[1]})", R"({"jsonContent":"x"})", R"({"jsonContent":3})"})
    {
        EXPECT_TRUE(std::holds_alternative<base::Error>(api::jsonToMessage<content::policyPost_Request>(notObject)))
            << notObject;
    }

    // An empty object is present with no fields, which differs from an absent one:
    // `has_full_policy()` is true, the size is 0, and it prints again as `{}`.
    auto validate = parsed<content::policyValidate_Request>(R"({"load_in_tester":true,"full_policy":{},"space":"x"})");
    EXPECT_TRUE(validate.load_in_tester());
    ASSERT_TRUE(validate.has_full_policy());
    EXPECT_EQ(validate.full_policy().fields_size(), 0);
    // Names print as declared, so `load_in_tester` keeps its underscores instead of turning into
    // camel case.
    EXPECT_EQ(printed(validate), json::parse(R"({"load_in_tester":true,"full_policy":{},"space":"x"})"));
}

TEST(ContentMessages, ResourceRequests)
{
    auto list = parsed<content::resourceList_Request>(R"({"space":"s","type":"decoder"})");
    EXPECT_EQ(list.type(), "decoder");
    auto get = parsed<content::resourceGet_Request>(R"({"space":"s","uuid":"u-1"})");
    EXPECT_EQ(get.uuid(), "u-1");
    auto del = parsed<content::resourceDelete_Request>(R"({"space":"s","uuid":"u-2"})");
    EXPECT_EQ(del.uuid(), "u-2");
    auto post = parsed<content::resourcePost_Request>(R"({"space":"s","type":"kvdb","jsonContent":{"a":1}})");
    EXPECT_TRUE(post.has_jsoncontent());
    expectRoundTrip(post);
    auto validate = parsed<content::resourceValidate_Request>(R"({"type":"filter","resource":{"name":"f"}})");
    EXPECT_EQ(validate.resource().fields().at("name").string_value(), "f");
    // Without `resource` the request still parses, so a caller must test presence before using it.
    EXPECT_FALSE(parsed<content::resourceValidate_Request>(R"({"type":"filter"})").has_resource());
}

TEST(ContentMessages, ResourceAnswers)
{
    content::resourceList_Response list;
    list.set_status(eng::OK);
    auto* summary = list.add_resources();
    summary->set_uuid("u-1");
    summary->set_name("decoder/a/0");
    // An entry with nothing set prints as `{}`, not with empty strings: the summary's fields have
    // presence, unlike `spaces` above.
    list.add_resources();
    EXPECT_EQ(printed(list), json::parse(R"({"status":"OK","resources":[{"uuid":"u-1","name":"decoder/a/0"},{}]})"));
    expectRoundTrip(list);

    content::resourceGet_Response failed;
    failed.set_status(eng::ERROR);
    failed.set_error("not found");
    // The unset `jsonContent` is left out of a failure instead of printing as null or an empty
    // object.
    EXPECT_EQ(printed(failed), json::parse(R"({"status":"ERROR","error":"not found"})"));

    content::resourceGet_Response ok;
    ok.set_status(eng::OK);
    (*ok.mutable_jsoncontent()->mutable_fields())["name"].set_string_value("decoder/a/0");
    // Writing through `mutable_jsoncontent()` is what makes the Struct present. `error` was never
    // set, so a good answer does not carry it.
    EXPECT_EQ(printed(ok), json::parse(R"({"status":"OK","jsonContent":{"name":"decoder/a/0"}})"));
}
