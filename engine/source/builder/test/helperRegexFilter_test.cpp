// Tests of regex_match and regex_not_match.
#include <gtest/gtest.h>

#include "filterFixture.hpp"

using namespace filtertest;

TEST(RegexFilter, MatchesAnywhere)
{
    const char* notFound = "[{}] -> Failure: Target field '_t' not found";
    runCases("_t", "regex_match", {text("abc")},
             {
                 {R"({"_t": "xxabcxx"})", true, "[{}] -> Success"},
                 {R"({"_t": "xxABCxx"})", false, "[{}] -> Failure: Regex did not match"},
                 {R"({"_t": 1})", false, notFound},
                 {R"({})", false, notFound},
             });
    runCases("_t", "regex_match", {text("^abc$")},
             {
                 {R"({"_t": "abc"})", true, "[{}] -> Success"},
                 {R"({"_t": "xxabcxx"})", false, "[{}] -> Failure: Regex did not match"},
             });
    runCases("_t", "regex_match", {text("(?i)ABC")}, {{R"({"_t": "abc"})", true, "[{}] -> Success"}});
    runCases("_t", "regex_not_match", {val(R"("b+c")")},
             {
                 {R"({"_t": "xyz"})", true, "[{}] -> Success"},
                 {R"({"_t": "abbc"})", false, "[{}] -> Failure: Regex did match"},
                 // A missing target fails the negated test too.
                 {R"({"_t": 5})", false, notFound},
                 {R"({})", false, notFound},
             });
}

TEST(RegexFilter, BuildErrors)
{
    expectBuildError("_t", "regex_match", {text("[a-z")}, R"(Invalid regex: "[a-z".)");
    expectBuildError("_t", "regex_not_match", {text("[a-z")}, R"("{}" function: Invalid regex: "[a-z".)");
    expectBuildError("_t", "regex_match", {val("5")}, "{} function: Regex pattern expected a string but got 5");
    expectBuildError("_t", "regex_not_match", {ref("_p")}, "Expected argument 1 to be a value");
    expectBuildError("_t", "regex_match", {}, "Expected 1 arguments, got 0");
}
