// Tests of the texts printed for geolocation lookup results and error codes.
#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <geo/errorCode.hpp>

using geo::ErrorCode;

// A variant holding a value gives the lower-case "success", whatever the value, while one holding
// ErrorCode::SUCCESS gives that code's own text, "Success". The cast to 17 stands for a number
// without an enumerator, which still gets a text.
TEST(GeoErrorText, ValueCodeAndUnknownCode)
{
    EXPECT_EQ(geo::errorText(std::variant<std::string, ErrorCode>("Sydney")), "success");
    EXPECT_EQ(geo::errorText(std::variant<uint32_t, ErrorCode>(ErrorCode::SUCCESS)), "Success");
    EXPECT_EQ(geo::errorText(std::variant<double, ErrorCode>(ErrorCode::TYPE_NOT_AVAILABLE)),
              "Type doesn't have a database available");
    EXPECT_EQ(geo::errorText(std::variant<double, ErrorCode>(ErrorCode::UNKNOWN_ERROR)), "Unknown error");
    EXPECT_EQ(geo::errorText(std::variant<double, ErrorCode>(static_cast<ErrorCode>(17))), "Unknown error code");
}
