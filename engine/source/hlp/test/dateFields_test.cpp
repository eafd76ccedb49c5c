// Tests that date field reads fail rather than overflow on long seconds and offsets,
// and round as the date library does.
#include <gtest/gtest.h>

#include <chrono>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include <hlp/dateFields.hpp>

namespace
{
using namespace std::chrono;

struct FieldsCase
{
    std::string format;
    std::string text;
    // The time of day and offset read; none for a failed read.
    std::optional<nanoseconds> time;
    minutes offset;
};

void PrintTo(const FieldsCase& c, std::ostream* os)
{
    *os << "'" << c.format << "' on '" << c.text << "'";
}

class DateFieldsTest : public ::testing::TestWithParam<FieldsCase>
{
};

// Seconds and offsets the library fails to read, or reads too long for
// nanoseconds, fail the read (under the undefined-behaviour sanitizer, the
// library's arithmetic on them stops the test); those it reads are rounded
// as it rounds them.
TEST_P(DateFieldsTest, ReadsOrFailsWithoutOverflow)
{
    const auto& c = GetParam();
    std::istringstream stream {c.text};
    stream.imbue(std::locale::classic());
    date::fields<nanoseconds> fields;
    std::string zone;
    minutes offset {0};
    hlp::readDateFields(stream, c.format, fields, &zone, &offset);
    ASSERT_EQ(!stream.fail(), c.time.has_value());
    if (c.time)
    {
        EXPECT_EQ(fields.tod.to_duration(), *c.time);
        EXPECT_EQ(offset, c.offset);
    }
}

constexpr auto kTime = hours {5} + minutes {6};

INSTANTIATE_TEST_SUITE_P(
    Texts,
    DateFieldsTest,
    ::testing::Values(FieldsCase {"%FT%TZ", "2021-03-04T05:06:07.5Z", kTime + milliseconds {7500}, minutes {0}},
                      FieldsCase {"%FT%TZ", "2021-03-04T05:06:", std::nullopt, minutes {0}},
                      FieldsCase {"%FT%TZ", "2021-03-04T05:06:Z", std::nullopt, minutes {0}},
                      FieldsCase {"%FT%TZ", "2021-03-04T05:06:999999999999Z", std::nullopt, minutes {0}},
                      FieldsCase {"%FT%TZ", "2021-03-04T05:06:75Z", std::nullopt, minutes {0}},
                      FieldsCase {"%FT%TZ", "2021-03-04T05:75:07Z", std::nullopt, minutes {0}},
                      FieldsCase {"%H:%M:%13S", "05:06:07.9999999996", kTime + seconds {8}, minutes {0}},
                      FieldsCase {"%H:%M:%20S", "05:06:0000000000000000007", kTime + seconds {7}, minutes {0}},
                      FieldsCase {"%H:%M:%20S", "05:06:9999999999999999999", std::nullopt, minutes {0}},
                      FieldsCase {"%H:%M:%20S %z", "05:06:07 -0100 9999999999999999999", kTime + seconds {7},
                                  minutes {-60}},
                      FieldsCase {"%H:%M:%13S", "05:06:59.9999999996", std::nullopt, minutes {0}},
                      FieldsCase {"%T %z", "05:06:07 -0530", kTime + seconds {7}, minutes {-330}},
                      FieldsCase {"%T %z", "05:06:07 -5", std::nullopt, minutes {0}},
                      FieldsCase {"%T %z", "05:06:07 -x", std::nullopt, minutes {0}},
                      FieldsCase {"%T %Ez", "05:06:07 -5:30", kTime + seconds {7}, minutes {-330}},
                      FieldsCase {"%T %Ez", "05:06:07 -", std::nullopt, minutes {0}},
                      FieldsCase {"%T - %z", "05:06:07 - +0100", kTime + seconds {7}, minutes {60}},
                      FieldsCase {"%I:%M:%S %z %p", "05:06:07 -x PM", std::nullopt, minutes {0}},
                      FieldsCase {"%I:%M:%S - %z %p", "05:06:07 - -0100 AM", kTime + seconds {7}, minutes {-60}}));
} // namespace
