// Tests of the string calls: heap strings and arrays, splitting, CSV, search and edit,
// escaping, fixed buffers that never overflow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <shared/string_op.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// Checks the string calls by example, with literal input beside the expected text. Results on the
// heap go through take or takeArray, which copy them into standard types and free the originals,
// so a comparison fits in one expression. Where null is the expected answer the pointer itself is
// compared, because take turns null into the text "(null)". Calls that edit or split in place get
// a local char array, as a string literal must not be written to.
struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// Takes ownership: text must come from malloc or its kin and must not be used afterwards. The
// returned copy is made before owned is destroyed, so it never reads freed memory.
std::string take(char* text)
{
    Owned owned(text);
    return text ? std::string(text) : std::string("(null)");
}

// Copies up to the null entry that ends the array, then frees the array. A null array gives an
// empty vector, so "no result" and "no tokens" look alike here.
std::vector<std::string> takeArray(char** array)
{
    std::vector<std::string> out;
    for (size_t i = 0; array && array[i]; ++i)
    {
        out.emplace_back(array[i]);
    }
    w_strarray_free(array);
    return out;
}

TEST(HeapStrings, CatJoinAndArrays)
{
    char* list = nullptr;
    EXPECT_EQ(km_strcat(&list, "a", ','), 0);
    EXPECT_STREQ(list, "a");
    EXPECT_EQ(km_strcat(&list, "b", ','), 0);
    // A '\0' separator joins without any, which is why the final text has "bc" and not "b,c".
    EXPECT_EQ(km_strcat(&list, "c", '\0'), 0);
    // A null addition fails and leaves the list as it was, as the next check shows.
    EXPECT_EQ(km_strcat(&list, nullptr, ','), -1);
    EXPECT_EQ(take(list), "a,bc");

    // The last argument limits how much of the source is taken: "hel" and then "lo" make "hello".
    char* grown = w_strcat(nullptr, "hello", 3);
    grown = w_strcat(grown, "lo world", 2);
    EXPECT_EQ(take(grown), "hello");
    EXPECT_EQ(take(w_strndup("abc", 10)), "abc");
    EXPECT_EQ(w_strndup(nullptr, 3), nullptr);

    char** array = nullptr;
    // The last argument is the number of strings already in the array, 0 and then 1, so the caller
    // has to keep count.
    array = w_strarray_append(array, strdup("x"), 0);
    array = w_strarray_append(array, strdup("y"), 1);
    EXPECT_EQ(w_strarray_size(array), 2u);
    EXPECT_EQ(take(w_strarray_join(array, '|')), "x|y");
    EXPECT_EQ(w_str_in_array("y", array), 1);
    EXPECT_EQ(w_str_in_array("z", array), 0);
    EXPECT_EQ(w_str_in_array(nullptr, array), 0);
    EXPECT_EQ(w_strarray_contains(array, "x"), 1);
    w_strarray_free(array);
    EXPECT_EQ(w_strarray_size(nullptr), 0u);
    EXPECT_EQ(w_strarray_join(nullptr, ','), nullptr);
}

TEST(Splitting, TokensGroupsAndCommandLines)
{
    EXPECT_THAT(takeArray(w_string_split(",,a,b,,c,", ",", 0)), ElementsAre("a", "b", "c"));
    // The limit of 2 cuts off the rest; "c" is dropped, not joined to the last token.
    EXPECT_THAT(takeArray(w_string_split("a b c", " ", 2)), ElementsAre("a", "b"));
    EXPECT_THAT(takeArray(w_string_split(nullptr, " ", 0)), IsEmpty());

    char** groups = nullptr;
    // Words are joined in twos with "-"; "e" is left without a partner and dropped.
    wstr_split("a b c d e", " ", "-", 2, &groups);
    EXPECT_THAT(takeArray(groups), ElementsAre("a-b", "c-d"));
    groups = nullptr;
    wstr_split("a  b", " ", nullptr, 1, &groups);
    // groups still holds the array from the call before. A group size of 0 adds nothing to it, so
    // "c" does not appear.
    wstr_split("c", " ", nullptr, 0, &groups);
    EXPECT_THAT(takeArray(groups), ElementsAre("a", "b"));

    EXPECT_THAT(takeArray(w_strtok("a \"b c\" d\\ e")), ElementsAre("a", "b c", "d e"));
    EXPECT_THAT(takeArray(w_strtok("  x \"\"  y  ")), ElementsAre("x", "", "y"));
    // Quotes inside a word join its parts, so ab"c d"e is one token. An escaped quote or backslash
    // is taken literally, and the lone backslash at the end is dropped.
    EXPECT_THAT(takeArray(w_strtok("ab\"c d\"e \\\"q\\\\ tail\\")), ElementsAre("abc de", "\"q\\", "tail"));
}

TEST(Splitting, StringDelimitedTokens)
{
    char text[] = "--a--b----c--";
    char* cursor = text;
    std::vector<std::string> parts;
    // The run of four dashes makes one gap, and dashes at either end give no empty token. After
    // the last token the cursor is null, which makes a further call return null.
    while (char* token = w_strtok_r_str("--", &cursor))
    {
        parts.emplace_back(token);
    }
    EXPECT_THAT(parts, ElementsAre("a", "b", "c"));
    EXPECT_EQ(cursor, nullptr);

    char whole[] = "keep all";
    cursor = whole;
    // An empty delimiter never matches, so the whole text is one token and the cursor is finished.
    EXPECT_STREQ(w_strtok_r_str("", &cursor), "keep all");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(w_strtok_r_str("x", &cursor), nullptr);
}

TEST(Csv, DedupAndJsonArray)
{
    EXPECT_EQ(take(w_csv_dedup("a,b,a,c,b")), "a,b,c");
    EXPECT_EQ(w_csv_dedup(nullptr), nullptr);
    char csv[] = "x,,y";
    char* json = nullptr;
    w_csv_to_json_array(csv, &json);
    // cJSON_Parse copies what it needs, so json can be freed before parsed is read.
    cJSON* parsed = cJSON_Parse(json);
    free(json);
    ASSERT_NE(parsed, nullptr);
    // "x,,y" gives two elements, since the empty field is skipped.
    ASSERT_EQ(cJSON_GetArraySize(parsed), 2);
    EXPECT_STREQ(cJSON_GetArrayItem(parsed, 1)->valuestring, "y");
    cJSON_Delete(parsed);
}

TEST(SearchAndEdit, ReplaceRemoveAndPrefixes)
{
    // The scan goes left to right without overlap: the first two letters become "b" and the third
    // has no partner.
    EXPECT_EQ(take(wstr_replace("aaa", "aa", "b")), "ba");
    // An empty search text would match everywhere; the result is an unchanged copy.
    EXPECT_EQ(take(wstr_replace("abc", "", "x")), "abc");
    EXPECT_EQ(wstr_replace("abc", nullptr, "x"), nullptr);
    char text[] = "xxaxxbx";
    EXPECT_STREQ(w_remove_substr(text, "xx"), "abx");
    EXPECT_EQ(w_str_ends_with("file.txt", ".txt"), 1);
    EXPECT_EQ(w_str_ends_with("txt", "file.txt"), 0);
    EXPECT_EQ(w_str_prefix_length("ab", "abc"), 2);
    EXPECT_EQ(w_str_prefix_length("", "abc"), 0);
    // -2 means the second text ran out while everything before had matched. A plain mismatch gives
    // 0, as does an empty prefix, and null gives -1.
    EXPECT_EQ(w_str_prefix_length("abcd", "abc"), -2);
    EXPECT_EQ(w_str_prefix_length("x", "abc"), 0);
    EXPECT_EQ(w_str_prefix_length(nullptr, "abc"), -1);
    const char* names[] = {"alpha", "beta", "betamax"};
    // Only the first 4 characters of "betax" are compared, so "beta" fits, and it is found before
    // "betamax".
    EXPECT_STREQ(w_find_prefixed_str(names, 3, "betax", 4), "beta");
    EXPECT_EQ(w_find_prefixed_str(names, 3, "gamma", 2), nullptr);
}

TEST(SearchAndEdit, EscapedCharactersAndBackslashes)
{
    const char* text = "a\\,b,c";
    // In memory the text is a\,b,c: the comma at index 2 follows a backslash, so the one at index
    // 4 is the first that counts.
    EXPECT_EQ(w_find_unescaped_char(text, ','), text + 4);
    EXPECT_EQ(w_find_unescaped_index(text, ','), 4u);
    // With no free comma the index is the text's length, 4, where the pointer form gives null.
    EXPECT_EQ(w_find_unescaped_index("a\\,b", ','), 4u);
    const char* percent = "a%|b%%|";
    // In a%|b%%| the bar at 2 is escaped. The two signs at 4 and 5 form a pair of their own, which
    // leaves the bar at 6 free.
    EXPECT_EQ(w_find_unescaped_char_esc(percent, '|', '%'), percent + 6);
    EXPECT_EQ(w_find_unescaped_char_esc("a%|", '|', '%'), nullptr);
    // A doubled backslash leaves one, a single one vanishes and keeps the character after it, and
    // one at the very end is dropped.
    EXPECT_EQ(take(w_remove_backslashes("a\\\\b\\c\\")), "a\\bc");

    char number[] = "1.2300";
    // The array is shortened in place, and the result points at its decimal point, not at its
    // start.
    EXPECT_STREQ(w_trim_trailing_zeros(number), ".23");
    EXPECT_STREQ(number, "1.23");
    char whole[] = "5.000";
    w_trim_trailing_zeros(whole);
    // The point stays even when no decimals are left.
    EXPECT_STREQ(whole, "5.");
    char integer[] = "100";
    // Without a decimal point the result is null, so callers must check it before use.
    EXPECT_EQ(w_trim_trailing_zeros(integer), nullptr);
    EXPECT_EQ(take(w_tolower_str("MiXeD")), "mixed");
    EXPECT_EQ(w_parse_bool_word("yes"), 1);
    EXPECT_EQ(w_parse_bool_word("no"), 0);
    EXPECT_EQ(w_parse_bool_word("Yes"), -1);
}

TEST(Escaping, JsonRoundTrip)
{
    EXPECT_EQ(take(wstr_escape_json("a\tb\x01/\"\\")), "a\\tb\x01/\\\"\\\\");
    EXPECT_EQ(take(wstr_unescape_json("x\\ny\\u0041\\/\\")), "x\ny\\u0041\\/\\");
    const std::string original = "line\nquote\" back\\ \b\f\r";
    char* escaped = wstr_escape_json(original.c_str());
    EXPECT_EQ(take(wstr_unescape_json(escaped)), original);
    free(escaped);
}

// Only the seven short escapes; every other byte, controls and bytes that are
// not UTF-8 included, is copied, so unescaping gives the text back.
TEST(Escaping, JsonTable)
{
    const std::vector<std::pair<std::string, std::string>> rows {
        {"plain", "plain"},
        {"a\nb", R"(a\nb)"},
        {"\r\t", R"(\r\t)"},
        {"\x01\x1f\x7f", "\x01\x1f\x7f"},
        {"back\\slash", R"(back\\slash)"},
        {"q\"/", R"(q\"/)"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", "\xff"},
        {"\b\f", R"(\b\f)"},
    };
    for (const auto& [text, escaped] : rows)
    {
        // PrintToString makes control bytes readable in a failure message.
        EXPECT_EQ(take(wstr_escape_json(text.c_str())), escaped) << testing::PrintToString(text);
    }
}

TEST(Escaping, FixedBuffersNeverOverflowAndRoundTrip)
{
    char buffer[64];
    // The count is what was written without the terminator: five characters plus two added
    // backslashes make 7.
    EXPECT_EQ(w_escape_to_buffer(buffer, sizeof buffer, "a,b\\c", '\\', ','), 7);
    EXPECT_STREQ(buffer, "a\\,b\\\\c");
    char back[64];
    EXPECT_EQ(w_unescape_to_buffer(back, sizeof back, buffer, '\\'), 5);
    EXPECT_STREQ(back, "a,b\\c");

    // An escaped pair is written whole or not at all.
    char small[4];
    // Four bytes hold three characters and the terminator. After "ab" one place is left, but the
    // escaped comma needs two, so writing stops at 2.
    EXPECT_EQ(w_escape_to_buffer(small, sizeof small, "ab,", '\\', ','), 2);
    EXPECT_STREQ(small, "ab");
    // The result is the cut length, 3, not the length the full text would need.
    EXPECT_EQ(w_escape_to_buffer(small, sizeof small, "abcdef", '\\', ','), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(w_unescape_to_buffer(small, sizeof small, "abcdef", '\\'), 3);
    EXPECT_EQ(w_escape_to_buffer(nullptr, 4, "a", '\\', ','), -1);
    // A backslash at the end has nothing to escape and is kept.
    EXPECT_EQ(w_unescape_to_buffer(small, sizeof small, "x\\", '\\'), 2);
    EXPECT_STREQ(small, "x\\");
}

TEST(Escaping, HexBothWays)
{
    EXPECT_EQ(take(decode_hex_buffer_2_ascii_buffer("41624A", 6)), "AbJ");
    EXPECT_EQ(decode_hex_buffer_2_ascii_buffer("414", 3), nullptr);
    EXPECT_EQ(decode_hex_buffer_2_ascii_buffer("4g", 2), nullptr);
    // Number parsers such as strtol accept a sign, so both characters must be checked as hex
    // digits.
    EXPECT_EQ(decode_hex_buffer_2_ascii_buffer("-1", 2), nullptr);
    const unsigned char bytes[] = {0x00, 0xab, 0xff};
    char out[6];
    // Six bytes fit two pairs and the terminator; a third pair would need seven. The result is
    // still 0, so it does not reveal the cut; -1 is given when the size is 0.
    EXPECT_EQ(w_bytes_to_hex(bytes, 3, out, sizeof out), 0);
    EXPECT_STREQ(out, "00ab");
    EXPECT_EQ(w_bytes_to_hex(bytes, 3, out, 0), -1);
}

TEST(DottedJsonFields, AddAndDelete)
{
    cJSON* root = cJSON_Parse(R"({"a":{"b":1},"s":"text"})");
    W_JSON_AddField(root, "a.c", "[1,2]");
    // "[1,2]" is stored as an array because the whole value is valid JSON; text after the array
    // makes this one a plain string.
    W_JSON_AddField(root, "a.d", "[1,2] trailing");
    // a.b exists and keeps its 1, and s is a string that cannot hold x, so neither call changes
    // anything.
    W_JSON_AddField(root, "a.b", "replaced?");
    W_JSON_AddField(root, "s.x", "ignored");
    // Objects missing along the path are created on the way.
    W_JSON_AddField(root, "new.deep.leaf", "v");
    char* printed = cJSON_PrintUnformatted(root);
    EXPECT_EQ(take(printed),
              R"({"a":{"b":1,"c":[1,2],"d":"[1,2] trailing"},"s":"text","new":{"deep":{"leaf":"v"}}})");

    // The name is found although its case differs from a.c.
    W_JSON_DelField(root, "A.C");
    // The path goes on past s, which is a string; the expected text shows that s itself is
    // removed.
    W_JSON_DelField(root, "s.anything");
    // Only the last name is deleted, so new remains as an empty object.
    W_JSON_DelField(root, "new.deep");
    EXPECT_EQ(take(cJSON_PrintUnformatted(root)), R"({"a":{"b":1,"d":"[1,2] trailing"},"new":{}})");
    cJSON_Delete(root);
}

TEST(Units, ParseAndName)
{
    struct Case
    {
        const char* text;
        int64_t duration;
        int64_t size;
    };
    // "m" means minutes for a duration and mebibytes for a size, hence 120 and 2 * 1048576. Empty
    // text is 0 as a duration but an error as a size. The last three rows overflow: the largest
    // int64 times a week, 2^34 * 2^30 = 2^64, which would wrap to 0 in 64 bits, and a number too
    // long before any unit.
    const Case cases[] = {
        {"90", 90, 90},
        {"2m", 120, 2097152},
        {"1w", 604800, -1},
        {"10K", -1, 10240},
        {"1g", -1, 1073741824},
        {"3x", -1, -1},
        {"-5", -1, -1},
        {"", 0, -1},
        {"9223372036854775807w", -1, -1},
        {"17179869184G", -1, -1},
        {"99999999999999999999", -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(w_parse_duration(c.text), c.duration);
        EXPECT_EQ(w_parse_byte_size(c.text), c.size);
    }
    EXPECT_STREQ(w_duration_unit_name(7200, 0), "h");
    EXPECT_STREQ(w_duration_unit_name(7200, 1), "hour(s)");
    EXPECT_EQ(w_duration_unit_value(7200), 2);
    EXPECT_STREQ(w_duration_unit_name(59, 0), "s");
    EXPECT_EQ(w_duration_unit_value(59), 59);
    EXPECT_STREQ(w_duration_unit_name(604800, 0), "w");
    EXPECT_EQ(w_duration_unit_value(604800), 1);
    // 90000 seconds are 25 hours, yet days are named: the largest unit that fits is chosen, not
    // one that divides evenly.
    EXPECT_STREQ(w_duration_unit_name(90000, 1), "day(s)");
    EXPECT_STREQ(w_duration_unit_name(120, 0), "m");
    EXPECT_EQ(w_duration_unit_value(120), 2);
    EXPECT_STREQ(w_duration_unit_name(-1, 0), "invalid");
    EXPECT_EQ(w_duration_unit_value(-1), -1);
}

TEST(BoundedFormatting, ReportsTruncation)
{
    char buffer[4];
    EXPECT_EQ(tv_snprintf(buffer, sizeof buffer, "%s", "abc"), 3);
    // As with snprintf, the result is the length needed, so 6 against a buffer of 4 tells the
    // caller that text was cut.
    EXPECT_EQ(tv_snprintf(buffer, sizeof buffer, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
}
} // namespace

namespace
{
TEST(TextHelpers, Base64BothWays)
{
    // Length 0 means the text is measured up to its terminator. Three bytes fill four characters;
    // two need one "=" and one needs two.
    EXPECT_EQ(take(encode_base64(0, "abc")), "YWJj");
    EXPECT_EQ(take(encode_base64(0, "ab")), "YWI=");
    EXPECT_EQ(take(encode_base64(0, "a")), "YQ==");
    // An explicit length counts the zero byte as data, so "a" and the zero byte are encoded and
    // "b" is left out.
    EXPECT_EQ(take(encode_base64(2, "a\0b")), "YQA=");
    EXPECT_EQ(encode_base64(3, nullptr), nullptr);
    EXPECT_EQ(take(decode_base64("YW\nJj")), "abc");
    EXPECT_EQ(take(decode_base64("YWI=")), "ab");
    EXPECT_EQ(take(decode_base64("YQ==")), "a");
    EXPECT_EQ(decode_base64(""), nullptr);
    // The bytes include no zero, because take would end the decoded text at one.
    const std::string binary = "\x01\xff\x80 text";
    char* encoded = encode_base64(binary.size(), binary.data());
    EXPECT_EQ(take(decode_base64(encoded)), binary);
    free(encoded);
}

TEST(TextHelpers, ReplaceAndEscape)
{
    EXPECT_EQ(take(searchAndReplace("aaa", "aa", "b")), "ba");
    // Even without a match the result is a separate heap string, which take frees.
    EXPECT_EQ(take(searchAndReplace("aaa", "x", "b")), "aaa");
    EXPECT_EQ(take(escape_newlines("a\r\nb")), "a\\r\\nb");
    EXPECT_EQ(take(escape_newlines("")), "");
    EXPECT_EQ(take(w_escape_special_chars("a;b")), "a\\;b");
    // A special character that already has its backslash is left alone, so escaping twice does not
    // add more. On the next line the backslashes come before "x" and the end, so they are doubled.
    EXPECT_EQ(take(w_escape_special_chars("a\\;b")), "a\\;b");
    EXPECT_EQ(take(w_escape_special_chars("a\\xb\\")), "a\\\\xb\\\\");
    EXPECT_EQ(take(w_escape_special_chars("$(rm -rf)")), "\\$\\(rm -rf\\)");
    EXPECT_EQ(w_escape_special_chars(nullptr), nullptr);
}

TEST(TextHelpers, TrimStripCountAndCopy)
{
    char padded[] = "  a b  ";
    EXPECT_STREQ(w_strtrim(padded), "a b");
    EXPECT_EQ(w_strtrim(nullptr), nullptr);
    char line[] = "text\r\n\n\r";
    w_strip_trailing_crlf(line);
    EXPECT_STREQ(line, "text");
    EXPECT_EQ(take(w_strdup_without_char("a-b-c", '-')), "abc");
    EXPECT_EQ(w_count_char("a-b-c", '-'), 2u);
    EXPECT_EQ(w_count_char(nullptr, '-'), 0u);

    char dst[4] = "old";
    // The copy starts at index 1 and is cut to three characters and a terminator; cutting still
    // returns 0.
    EXPECT_EQ(w_strncpy_from_offset(dst, "abcdef", 1, sizeof dst), 0);
    EXPECT_STREQ(dst, "bcd");
    // An offset equal to the length is already out of range, and dst is emptied so that no old
    // text remains.
    EXPECT_EQ(w_strncpy_from_offset(dst, "abc", 3, sizeof dst), -1);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(w_strncpy_from_offset(dst, nullptr, 0, sizeof dst), -2);
    EXPECT_EQ(w_strncpy_from_offset(dst, "abc", 0, 0), -3);

    const char* names[] = {"b", "a", "c"};
    // qsort hands over pointers to the array's elements, so the comparison gets pointers to the
    // char pointers and must follow them; plain strcmp would compare the pointers' own bytes.
    qsort(names, 3, sizeof names[0], w_strcmp_ptrs);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[2], "c");
}
} // namespace
