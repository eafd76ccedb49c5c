// Tests of TVMatch and the match expressions: anchors, alternatives and negation, errors,
// every kind compiled and matched, captures, address lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// This must come before the header is included: it maps the generic names, such as pcre2_compile,
// to the functions for 8-bit characters.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <shared/expression.h>
#include <shared/tv_match.h>

using ::testing::ElementsAre;

namespace
{
struct MatchCase
{
    const char* pattern;
    const char* text;
    bool matches;
};

// Matching ignores case, a leading exclamation mark turns the result round, and each anchor
// belongs only to its own alternative. With "b|^c|d$", "cat" matches by its first letter and "odd"
// by its last, while "xyz" satisfies none. An empty alternative, as in "a|", matches whatever the
// text is.
TEST(TvMatch, AnchorsAlternativesAndNegation)
{
    const MatchCase cases[] = {
        {"^abc", "ABCdef", true},   {"^abc", "xabc", false},    {"abc$", "xxABC", true},
        {"abc$", "abcx", false},    {"^abc$", "AbC", true},     {"^abc$", "abcd", false},
        {"a|", "zzz", true},        {"!abc", "xyz", true},      {"!abc", "xxabcxx", false},
        {"b|^c|d$", "cat", true},   {"b|^c|d$", "odd", true},   {"b|^c|d$", "xyz", false},
        {"bcd", "abcd", true},      {"abcd", "abc", false},     {"^$", "", true},
        {"^$", "a", false},         {"MiXeD", "xmixedx", true}, {"", "", true},
    };
    for (const auto& c : cases)
    {
        TVMatch match;
        ASSERT_EQ(TVMatch_Compile(c.pattern, &match, 0), 1) << c.pattern;
        EXPECT_EQ(TVMatch_Execute(c.text, strlen(c.text), &match), c.matches ? 1 : 0)
            << c.pattern << " on '" << c.text << "'";
        // Each successful compile is paired with a free, as the next row starts with a new
        // TVMatch.
        TVMatch_FreePattern(&match);
    }
}

TEST(TvMatch, ErrorsAndTheLengthGiven)
{
    TVMatch match;
    EXPECT_EQ(TVMatch_Compile(nullptr, &match, 0), 0);
    // The return value says only that compiling failed; the reason is left in the structure.
    EXPECT_EQ(match.error, unsigned(TV_MATCH_PATTERN_NULL));
    EXPECT_EQ(TVMatch_Compile(std::string(TV_MATCH_MAXSIZE + 1, 'a').c_str(), &match, 0), 0);
    EXPECT_EQ(match.error, unsigned(TV_MATCH_MAXSIZE_ERR));
    // A failed compile leaves no pattern list behind, so the same structure can be compiled again
    // without a free in between.
    EXPECT_EQ(match.patterns, nullptr);

    ASSERT_EQ(TVMatch_Compile("!cd", &match, 0), 1);
    EXPECT_STREQ(match.raw, "!cd");
    // A null text is an error and not a match, even though a negated pattern accepts texts that
    // lack "cd".
    EXPECT_EQ(TVMatch_Execute(nullptr, 0, &match), 0);
    EXPECT_EQ(match.error, unsigned(TV_MATCH_NO_TEXT));
    // Only the given length is searched.
    EXPECT_EQ(TVMatch_Execute("abcd", 3, &match), 1);
    // With length 3 only "abc" was seen, so "cd" was absent and the negated pattern matched; the
    // fourth character completes "cd" and turns the result to 0.
    EXPECT_EQ(TVMatch_Execute("abcd", 4, &match), 0);
    TVMatch_FreePattern(&match);
}

// Copies the captured texts out of the record, up to the null pointer that ends the array. A
// record with no array gives an empty vector. The copies stay valid when the record is filled
// again or freed.
std::vector<std::string> captured(const TVRegex_Matching* match)
{
    std::vector<std::string> out;
    for (char** s = match->sub_strings; s != nullptr && *s != nullptr; ++s)
    {
        out.emplace_back(*s);
    }
    return out;
}

TEST(Expression, EveryKindCompilesMatchesAndNamesItself)
{
    struct Case
    {
        int type;
        const char* pattern;
        const char* name;
        const char* hit;
        const char* miss;
    } cases[] = {
        {EXP_TYPE_TVREGEX, "^\\d+-\\w+$", "tvregex", "12-ab", "12-"},
        {EXP_TYPE_TVMATCH, "^ab|cd$", "tvmatch", "ABx", "xab"},
        {EXP_TYPE_STRING, "abc", "string", "abc", "ABC"},
        {EXP_TYPE_PCRE2, "^a(b)+$", "pcre2", "abbb", "ac"},
    };
    // The misses show how the kinds differ: tvregex needs at least one word character after the
    // dash, tvmatch ignores case but holds "ab" to the start, string respects case, and pcre2
    // needs at least one b.
    for (const auto& c : cases)
    {
        w_expression_t* expression = nullptr;
        w_calloc_expression_t(&expression, c.type);
        ASSERT_TRUE(w_expression_compile(expression, c.pattern, 0)) << c.name;
        EXPECT_STREQ(w_expression_type_name(&expression->type), c.name);
        EXPECT_STREQ(w_expression_get_pattern(expression), c.pattern);
        // The end pointer and the record are optional; null for both asks only whether the text
        // matches.
        EXPECT_TRUE(w_expression_match(expression, c.hit, nullptr, nullptr)) << c.name;
        EXPECT_FALSE(w_expression_match(expression, c.miss, nullptr, nullptr)) << c.name;
        EXPECT_FALSE(w_expression_match(expression, nullptr, nullptr, nullptr)) << c.name;
        // Freeing goes through the address of the caller's pointer, so that it can be set to null.
        w_free_expression_t(&expression);
        EXPECT_EQ(expression, nullptr);
    }
    // 9 is not a known kind, and the lookup answers with null instead of a name.
    const int unknown = 9;
    EXPECT_EQ(w_expression_type_name(&unknown), nullptr);
    EXPECT_FALSE(w_expression_match(nullptr, "a", nullptr, nullptr));
}

TEST(Expression, CapturesAndEndPointers)
{
    w_expression_t* pcre = nullptr;
    w_calloc_expression_t(&pcre, EXP_TYPE_PCRE2);
    ASSERT_TRUE(w_expression_compile(pcre, "a(b)(c)", 0));
    // The record has to start zeroed: a later fill releases the texts it finds there, and a null
    // array means there are none.
    auto* match = static_cast<TVRegex_Matching*>(calloc(1, sizeof(TVRegex_Matching)));
    const char* text = "xabc";
    const char* end = nullptr;
    ASSERT_TRUE(w_expression_match(pcre, text, &end, match));
    // Only the groups are stored; the whole match, "abc", is not among them.
    EXPECT_THAT(captured(match), ElementsAre("b", "c"));
    // The end pointer is the last matched character, not the one after it: in "xabc" the match
    // covers offsets 1 to 3.
    EXPECT_EQ(end, text + 3);

    w_expression_t* tv = nullptr;
    w_calloc_expression_t(&tv, EXP_TYPE_TVREGEX);
    // This kind is given a flag for its captures, whereas the PCRE2 expression above was compiled
    // with 0 and still filled the record.
    ASSERT_TRUE(w_expression_compile(tv, "(\\w+)=(\\d+)", TV_RETURN_SUBSTRING));
    // The same record serves the next kind; its earlier texts are released.
    ASSERT_TRUE(w_expression_match(tv, "key=42", &end, match));
    EXPECT_THAT(captured(match), ElementsAre("key", "42"));
    ASSERT_TRUE(w_expression_match(tv, "k=1", nullptr, nullptr)); // temporary record
    w_free_expression_match(&tv->type, &match);
    EXPECT_EQ(match, nullptr);

    w_expression_t* bad = nullptr;
    w_calloc_expression_t(&bad, EXP_TYPE_PCRE2);
    EXPECT_FALSE(w_expression_compile(bad, "a(", 0));
    EXPECT_STREQ(w_expression_get_pattern(bad), "a("); // kept for the caller's message
    // An expression that failed to compile can still be asked to match and simply says no. It must
    // also be freed like the others.
    EXPECT_FALSE(w_expression_match(bad, "a(", nullptr, nullptr));
    w_free_expression(bad);
    w_free_expression(pcre);
    w_free_expression(tv);
}
// A group that took no part in the match is an empty text; one group or none fills nothing.
TEST(Expression, Pcre2GroupsFillTheRecord)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("(a)(x)?b"), PCRE2_ZERO_TERMINATED, 0, &error,
                                     &offset, nullptr);
    ASSERT_NE(code, nullptr);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const char* text = "zab";
    const int count = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), 3, 0, 0, data, nullptr);
    // PCRE2 returns the highest group that took part, plus one. Group 1 matched "a" and group 2
    // was skipped, hence 2.
    ASSERT_EQ(count, 2);
    auto* match = static_cast<TVRegex_Matching*>(calloc(1, sizeof(TVRegex_Matching)));
    // A count of 1 means the whole match alone, with no groups to store, so the array stays null.
    w_expression_PCRE2_fill_regex_match(1, text, data, match);
    EXPECT_EQ(match->sub_strings, nullptr);
    // Passing 3 instead of the returned 2 makes the fill reach the skipped second group, which has
    // no offsets in the text and must become an empty string.
    w_expression_PCRE2_fill_regex_match(3, text, data, match);
    EXPECT_THAT(captured(match), ElementsAre("a", ""));
    int type = EXP_TYPE_PCRE2;
    w_free_expression_match(&type, &match);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

TEST(Expression, AddressLists)
{
    w_expression_t* list = nullptr;
    // The first call starts from a null pointer and creates the list; the next one adds to it.
    // IPv4 and IPv6 ranges share one list.
    ASSERT_EQ(w_expression_add_osip(&list, "10.0.0.0/8"), 1);
    ASSERT_EQ(w_expression_add_osip(&list, "2001:db8::/32"), 1);
    EXPECT_EQ(list->type, EXP_TYPE_OSIP_ARRAY);
    // A list is built by adding addresses, so compiling it succeeds without a pattern.
    EXPECT_TRUE(w_expression_compile(list, nullptr, 0));
    EXPECT_TRUE(w_expression_match(list, "10.1.2.3", nullptr, nullptr));
    EXPECT_TRUE(w_expression_match(list, "2001:db8::7", nullptr, nullptr));
    EXPECT_FALSE(w_expression_match(list, "11.0.0.1", nullptr, nullptr));
    EXPECT_FALSE(w_expression_match(list, "not an address", nullptr, nullptr));
    EXPECT_EQ(w_expression_get_pattern(list), nullptr);
    EXPECT_EQ(w_expression_type_name(&list->type), nullptr);
    // A bad address frees the whole list.
    EXPECT_EQ(w_expression_add_osip(&list, "300.1.1.1"), 0);
    // The pointer is cleared as well, so the caller has nothing left to free or use.
    EXPECT_EQ(list, nullptr);
    w_expression_t* none = nullptr;
    EXPECT_EQ(w_expression_add_osip(&none, "host.example"), 0);
    EXPECT_EQ(none, nullptr);
}
} // namespace
