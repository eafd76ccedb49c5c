// Tests of index_unclassified_events: the policy setting, the category, the target.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

// The filter passes when the policy setting is on and the category is exactly "unclassified"; a
// different case or a trailing space fails. The last argument of runCases is that setting. With it
// on, a missing or non-string target has its own message, while with it off each event gets the
// general refusal, even one without the field.
TEST(UnclassifiedFilter, PolicySettingAndCategory)
{
    // Shared by two causes, so this trace alone does not tell a disabled setting from another
    // category.
    const char* refused = "[{}] -> Failure: Policy index_unclassified_events=false or category is not 'unclassified'";
    const std::string target = "kelto.integration.category";
    runCases(target, "index_unclassified_events", {},
             {
                 {R"({"kelto": {"integration": {"category": "unclassified"}}})", true,
                  "[{}] -> Success: Policy index_unclassified_events=true and category is 'unclassified'"},
                 {R"({"kelto": {"integration": {"category": "Unclassified"}}})", false, refused},
                 {R"({"kelto": {"integration": {"category": "unclassified "}}})", false, refused},
                 {R"({"kelto": {"integration": {}}})", false,
                  "[{}] -> Failure: Target field 'kelto.integration.category' not found"},
                 {R"({"kelto": {"integration": {"category": 1}}})", false,
                  "[{}] -> Failure: Target field 'kelto.integration.category' is not a string"},
             },
             true);
    // Switched off, the event is not looked at.
    runCases(target, "index_unclassified_events", {},
             {
                 {R"({"kelto": {"integration": {"category": "unclassified"}}})", false, refused},
                 {R"({})", false, refused},
             },
             false);
}

// Both builds pass one argument too many, so the message shows which check came first: the wrong
// target hides the count error, and the right target lets it surface.
TEST(UnclassifiedFilter, OnlyTheCategoryField)
{
    // The target is checked before the arguments.
    expectBuildError("kelto.integration.name", "index_unclassified_events", {val("1")},
                     "index_unclassified_events: target field must be 'kelto.integration.category', got "
                     "'kelto.integration.name'");
    expectBuildError("kelto.integration.category", "index_unclassified_events", {val("1")},
                     "Expected 0 arguments, got 1");
}
