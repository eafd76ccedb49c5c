// Table of enrollment address forms and the text each is stored as.
#include <gtest/gtest.h>

#include <portald/enrollment/enrollmentFields.hpp>

using namespace portald::enrollment;

TEST(EnrollmentFields, AddressForms)
{
    const struct
    {
        std::string text;
        // No value means the text is refused.
        std::optional<std::string> stored;
    } rows[] = {
        {"any", "any"},
        {"src", "src"},
        {"10.0.0.1", "10.0.0.1"},
        {"10.0.0.1/24", "10.0.0.1/24"},
        {"10.0.0.1/255.255.255.0", "10.0.0.1/24"},
        {"10.0.0.0/255.0.0.0", "10.0.0.0/8"},
        {"10.0.0.1/0.0.0.0", "10.0.0.1/0"},
        {"10.0.0.1/255.255.255.255", "10.0.0.1/32"},
        {"10.0.0.1/08", std::nullopt},
        {"10.0.0.1/33", std::nullopt},
        {"10.0.0.1/255.0.255.0", std::nullopt},
        {"10.0.0.1/", std::nullopt},
        {"::FFFF:10.0.0.1/24", "::FFFF:10.0.0.1/24"},
        {"fd00::1", "fd00::1"},
        {"fd00::1/08", "fd00::1/8"},
        {"fd00::1/64", "fd00::1/64"},
        {"fd00::1/008", std::nullopt},
        {"fd00::1/129", std::nullopt},
        {"fd00::1/255.255.0.0", std::nullopt},
        {"Any", std::nullopt},
        {"10.0.0", std::nullopt},
        {"host.example", std::nullopt},
        {"", std::nullopt},
        {std::string("10.0.0.1\0", 9), std::nullopt},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(normalizeEnrollmentIp(row.text), row.stored) << row.text;
    }
}
