// Tells a tester-made log test session from a user's, for the policy validation and log test.
#pragma once
#include <string_view>

#include <router/testTypes.hpp>

// The test sessions of "/content/validate/policy" with load_in_tester, which
// the log test runs and removes.
namespace api::tester
{
inline constexpr std::string_view LOGTEST_PREFIX = "logtest_";
inline constexpr std::size_t LOGTEST_DIGITS = 6;
inline constexpr std::string_view LOGTEST_DESCRIPTION = "Created by /content/validate/policy";

// The session and its namespace were made by the tester: the namespace is the
// prefix and six lower-case hexadecimal digits, the description the tester's.
// A user's namespace that merely starts with the prefix does not count.
bool isTesterMade(const ::router::test::EntryPost& session);
} // namespace api::tester
