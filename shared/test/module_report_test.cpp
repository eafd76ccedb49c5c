// Tests of the module host's report helpers: the "ok" reply, merges, masked secrets.
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/module_report.h>

namespace
{
std::string printed(cJSON* json)
{
    char* text = cJSON_PrintUnformatted(json);
    std::string out = text;
    free(text);
    return out;
}

TEST(ModuleReport, ReplyIsOkAndTheReport)
{
    cJSON* report = cJSON_Parse(R"({"a":1,"b":"x"})");
    char* answer = nullptr;
    const size_t length = module_report_reply(report, &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer), R"(ok {"a":1,"b":"x"})");
    EXPECT_EQ(length, strlen(answer));
    free(answer);

    EXPECT_EQ(module_report_reply(cJSON_CreateObject(), nullptr), 0U);
    EXPECT_EQ(strlen(MODULE_REPORT_ERROR), 41U);
}

TEST(ModuleReport, MergeAndSections)
{
    cJSON* target = cJSON_Parse(R"({"kept":true})");
    module_report_merge(target, cJSON_Parse(R"({"one":1,"two":{"x":2}})"));
    module_report_merge(nullptr, cJSON_Parse(R"({"lost":1})"));
    module_report_add_section(target, "empty", cJSON_CreateObject());
    module_report_add_section(target, "full", cJSON_Parse(R"({"y":3})"));
    module_report_add_section(target, nullptr, cJSON_Parse(R"({"z":4})"));
    module_report_add_section(nullptr, "none", cJSON_Parse(R"({"z":4})"));
    EXPECT_EQ(printed(target), R"({"kept":true,"one":1,"two":{"x":2},"full":{"y":3}})");
    cJSON_Delete(target);
}

TEST(ModuleReport, SecretsAreMaskedUnlessAsked)
{
    cJSON* object = cJSON_CreateObject();
    module_report_add_secret(object, "password", "hunter2", 0);
    module_report_add_secret(object, "token", "abc", 1);
    module_report_add_secret(object, "empty", "", 0);
    module_report_add_secret(object, "null", nullptr, 1);
    module_report_add_secret(object, nullptr, "v", 1);
    module_report_add_secret(nullptr, "k", "v", 1);
    EXPECT_EQ(printed(object), R"({"password":"*****","token":"abc"})");
    cJSON_Delete(object);
}
} // namespace
