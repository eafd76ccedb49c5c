// Tests of the date and date_nanos validators on texts and non-string values.
#include <gtest/gtest.h>

#include <schemf/dateValidators.hpp>

namespace
{
using schemf::validators::getDateNanosValidator;
using schemf::validators::getDateValidator;

// The upper bound is the largest count of nanoseconds since 1970 that a signed 64-bit integer
// holds, 9223372036854775807. The tests compare the whole message, so a change of wording in the
// validator must be repeated here.
constexpr const char* kOutOfRange =
    "Date out of the date_nanos range [1970-01-01T00:00:00Z, 2262-04-11T23:47:16.854775807Z]";

// setString stores the text as it is, without parsing it as JSON, so the cases need no inner
// quotes or escapes.
json::Json str(const std::string& text)
{
    json::Json value;
    value.setString(text);
    return value;
}

// Empty expected text: valid.
struct Case
{
    const char* text;
    // Expected message of the date validator; nanos below holds that of the date_nanos validator
    // for the same text.
    const char* date;
    const char* nanos;
};

class DateValidators : public ::testing::TestWithParam<Case>
{
};

// Turns success into "", so one comparison covers both outcomes. An error with an empty message
// would look like success here.
std::string messageOf(const std::optional<base::Error>& error)
{
    return error ? error->message : "";
}

TEST_P(DateValidators, Text)
{
    // Each text goes through both validators. A malformed text must give the same message from
    // both, while a well-formed date outside the 64-bit range must fail in date_nanos alone.
    const auto& c = GetParam();
    EXPECT_EQ(messageOf(getDateValidator()(str(c.text))), c.date) << c.text;
    EXPECT_EQ(messageOf(getDateNanosValidator()(str(c.text))), c.nanos) << c.text;
}

// The rows sit on the edges of the rules. 29 February passes in 2024, a leap year, and fails in
// 2023. Hour 24, minute 60 and second 60 are each one too many. A fraction may have nine digits
// but not ten, and a point needs at least one digit after it. For date_nanos, a fraction ending in
// 807 is the last valid instant, and one nanosecond more, 808, is out of range.
INSTANTIATE_TEST_SUITE_P(
    Table,
    DateValidators,
    ::testing::Values(Case {"2024-02-29T12:00:00Z", "", ""},
                      Case {"2023-02-29T12:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-04-31T00:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T24:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:60:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:60Z", "Invalid date", "Invalid date"},
                      Case {"2024-13-01T00:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-00T00:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00+00:00", "Invalid date", "Invalid date"},
                      Case {"2024-01-01 00:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00.Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00.5", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00ZZ", "Invalid date", "Invalid date"},
                      Case {"2024-1-01T00:00:00Z", "Invalid date", "Invalid date"},
                      Case {"2024-01-01T00:00:00Zulu", "", ""},
                      Case {"2024-01-01T00:00:00.5Z", "", ""},
                      Case {"2024-01-01T00:00:00.123456789Z", "", ""},
                      Case {"2024-01-01T00:00:00.1234567891Z", "Invalid date", "Invalid date"},
                      Case {"1970-01-01T00:00:00Z", "", ""},
                      Case {"2262-04-11T23:47:16.854775807Z", "", ""},
                      Case {"1969-12-31T23:59:59Z", "", kOutOfRange},
                      Case {"0001-01-01T00:00:00Z", "", kOutOfRange},
                      Case {"2262-04-11T23:47:16.854775808Z", "", kOutOfRange},
                      Case {"2262-04-12T00:00:00Z", "", kOutOfRange},
                      Case {"9999-12-31T23:59:59Z", "", kOutOfRange}));

TEST(DateValidatorsTypes, NonStringsAreRefused)
{
    // These texts are parsed as JSON, unlike those given to str, and yield a number, a boolean, an
    // object, an array and a fraction. The type is refused before any date parsing, so both
    // validators answer alike.
    for (const char* text : {"0", "true", "{}", "[]", "1.5"})
    {
        const json::Json value {text};
        EXPECT_EQ(messageOf(getDateValidator()(value)), "Value is not a string") << text;
        EXPECT_EQ(messageOf(getDateNanosValidator()(value)), "Value is not a string") << text;
    }
}
} // namespace
