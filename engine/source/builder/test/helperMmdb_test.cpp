// Tests of geoip and asn over the test databases.
#include <gtest/gtest.h>

#include "builders/helpers/mmdb.hpp"
#include "geoFixture.hpp"
#include "helperFixture.hpp"

using namespace helpertest;
using builder::builders::mmdb::getMMDBASNBuilder;
using builder::builders::mmdb::getMMDBGeoBuilder;

namespace
{
// Looks up addresses taken from events in the test databases and compares the resulting objects.
// The fixture owns the databases, and their manager is handed to a geoip or asn builder, which
// then makes the operation that is run. GoogleTest creates a new fixture object for each test, so
// the databases stay alive while the operations of that test use them.
class MmdbHelpers : public ::testing::Test
{
protected:
    geotest::GeoDatabases m_databases;
};
} // namespace

TEST_F(MmdbHelpers, Geoip)
{
    // Record parts that are absent are left out of the payload: the second address yields the two
    // country members and no nulls. An address without a record and the malformed "1.2.3" end in
    // the same failure, while a number is refused earlier for not being a string.
    runCases(getMMDBGeoBuilder(m_databases.manager),
             {
                 {{ref("a")}, R"({"a": "89.160.20.5"})", true,
                  R"({"city_name": "Linkoping", "continent_code": "EU", "continent_name": "Europe",
                      "country_iso_code": "SE", "country_name": "Sweden",
                      "location": {"lat": 58.4167, "lon": 15.6167}, "postal_code": "58273",
                      "timezone": "Europe/Stockholm", "region_iso_code": "E", "region_name": "Ostergotland County"})",
                  "op -> Success"},
                 {{ref("a")}, R"({"a": "2.125.160.1"})", true,
                  R"({"country_iso_code": "GB", "country_name": "United Kingdom"})", "op -> Success"},
                 {{ref("a")}, R"({"a": "10.0.0.1"})", false, "null", "op -> Failure: Empty kcs data"},
                 {{ref("a")}, R"({"a": "1.2.3"})", false, "null", "op -> Failure: Empty kcs data"},
                 {{ref("a")}, R"({"a": 16909060})", false, "null",
                  "op -> Failure: Reference to ip a not found or not an string"},
                 {{ref("a")}, "{}", false, "null", "op -> Failure: Reference to ip a not found or not an string"},
             });
}

TEST_F(MmdbHelpers, Asn)
{
    // 4294967295 is the largest unsigned 32-bit number; held in a signed 32-bit integer it would
    // turn negative. The last address has a geoip record in the test above but none here, so the
    // two lookups do not share their data.
    runCases(getMMDBASNBuilder(m_databases.manager),
             {
                 {{ref("a")}, R"({"a": "89.160.20.5"})", true,
                  R"({"number": 29518, "organization": {"name": "Example Full"}})", "op -> Success"},
                 {{ref("a")}, R"({"a": "5.6.7.8"})", true,
                  R"({"number": 4294967295, "organization": {"name": "Example Max"}})", "op -> Success"},
                 {{ref("a")}, R"({"a": "2.125.160.1"})", false, "null", "op -> Failure: Empty kcs data"},
             });
}

TEST_F(MmdbHelpers, BuildRefusals)
{
    const auto geoip = getMMDBGeoBuilder(m_databases.manager);
    expectRefusal(geoip, {ref("a"), ref("b")}, "Expected 1 arguments, got 2");
    expectRefusal(geoip, {text("1.2.3.4")}, "Expected argument 1 to be a reference");
    expectRefusal(geoip, {ref("str")}, "The reference 'str' is not an IP.");
    HelperFixture fixture;
    EXPECT_NO_THROW(geoip({ref("ip")}, fixture.ctx));

    // This manager has no database to offer. The argument is a valid reference to an IP field, so
    // the build gets past the argument checks, and the missing database stops it before any event
    // is seen.
    geotest::GeoDatabases none(false, false);
    expectRefusal(getMMDBGeoBuilder(none.manager),
                  {ref("ip")},
                  "op -> Failure: Error getting geo city locator: Type doesn't have a database available");
    expectRefusal(getMMDBASNBuilder(none.manager),
                  {ref("ip")},
                  "op -> Failure: Error getting geo asn locator: Type doesn't have a database available");
}
