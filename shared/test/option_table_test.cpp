// Tests of option tables: rows read behind a prefix, an invalid value ending the process,
// the dump in place order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <cjson/cJSON.h>

#include <shared/option_table.h>
#include <shared/validate_op.h>

#include <testkit/tempHome.hpp>

namespace
{
struct Record
{
    int32_t plain;
    int64_t wide;
    bool flag;
    int32_t off;
    int32_t hidden;
    int32_t named;
};

// Rows in read order; the dump places are not.
const w_option kRows[] = {
    W_OPTION(Record, plain, 1, 100, 7, 3),
    W_OPTION(Record, wide, 0, 2147483647, 2147483647, 1),
    W_OPTION_FORM(Record, flag, 0, 1, 1, 2, W_OPTION_YES_NO),
    W_OPTION_FORM(Record, off, 0, 50, -1, 4, W_OPTION_ZERO_OFF),
    W_OPTION(Record, hidden, 0, 9, 9, 0),
    W_OPTION_SHOWN(Record, named, 0, 9, 0, 5, "namedInDump"),
};
constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);

class OptionTable : public testkit::TempHomeTest
{
protected:
    void options(const std::string& text)
    {
        std::ofstream(m_dir / "options.conf") << text;
        TEST_w_set_internal_options_path((m_dir / "options.conf").c_str());
    }
    void TearDown() override
    {
        TEST_w_set_internal_options_path(nullptr);
        testkit::TempHomeTest::TearDown();
    }
    static std::string dumped(const Record& record, const char* prefix)
    {
        cJSON* object = cJSON_CreateObject();
        w_dump_options(kRows, kCount, &record, prefix, object);
        char* text = cJSON_PrintUnformatted(object);
        std::string out = text;
        free(text);
        cJSON_Delete(object);
        return out;
    }
};
} // namespace

TEST_F(OptionTable, ReadsEachRowIntoItsFieldBehindThePrefix)
{
    const struct
    {
        const char* text;
        const char* prefix;
        Record expected;
    } cases[] = {
        {"", nullptr, {7, 2147483647, true, 0, 9, 0}},
        {"unit.plain=42\nunit.wide=5\nunit.flag=0\nunit.off=0\nunit.hidden=1\nunit.named=3\n", nullptr,
         {42, 5, false, -1, 1, 3}},
        {"unit.off=12\n", nullptr, {7, 2147483647, true, 12, 9, 0}},
        // Behind a prefix the bare names are other options.
        {"unit.x_plain=42\nunit.plain=99\nunit.x_off=0\n", "x_", {42, 2147483647, true, -1, 9, 0}},
    };
    for (const auto& c : cases)
    {
        options(c.text);
        Record record {-5, -5, false, -5, -5, -5};
        w_read_prefixed_options("unit", c.prefix, kRows, kCount, &record);
        EXPECT_EQ(record.plain, c.expected.plain) << c.text;
        EXPECT_EQ(record.wide, c.expected.wide) << c.text;
        EXPECT_EQ(record.flag, c.expected.flag) << c.text;
        EXPECT_EQ(record.off, c.expected.off) << c.text;
        EXPECT_EQ(record.hidden, c.expected.hidden) << c.text;
        EXPECT_EQ(record.named, c.expected.named) << c.text;
    }

    // The unprefixed reader of a part of the table leaves the other fields alone.
    options("unit.wide=8\n");
    Record record {-5, -5, false, -5, -5, -5};
    w_read_options("unit", kRows + 1, 1, &record);
    EXPECT_EQ(record.wide, 8);
    EXPECT_EQ(record.plain, -5);
    EXPECT_EQ(record.flag, false);
}

TEST_F(OptionTable, AnInvalidValueEndsTheProcessNamingTheWholeOption)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    options("unit.x_plain=0\n");
    Record record {};
    EXPECT_EXIT(w_read_prefixed_options("unit", "x_", kRows, kCount, &record), testing::ExitedWithCode(1),
                "\\(2302\\): Invalid definition for unit.x_plain: '0'");
}

TEST_F(OptionTable, DumpsInPlaceOrderUnderTheShownNames)
{
    // Wider than an int: the dump must not narrow it.
    const Record record {42, 5000000000, false, -1, 1, 3};
    EXPECT_EQ(dumped(record, nullptr), R"({"wide":5000000000,"flag":"no","plain":42,"off":-1,"namedInDump":3})");
    EXPECT_EQ(dumped({1, 0, true, 0, 0, 0}, "unit."),
              R"({"unit.wide":0,"unit.flag":"yes","unit.plain":1,"unit.off":0,"unit.namedInDump":0})");
}
