// Tests of the geo routes against a mock manager and locator: joined records, refused and
// mapped addresses, the list, and 500 without a manager.
#include <api/geo/handlers.hpp>

#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <geo/imanager.hpp>

namespace
{
using nlohmann::json;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using LocatorResult = std::variant<std::shared_ptr<geo::ILocator>, geo::ErrorCode>;
using RecordResult = std::variant<::json::Json, geo::ErrorCode>;

class MockManager : public geo::IManager
{
public:
    MOCK_METHOD(std::vector<geo::DbInfo>, listDbs, (), (const, override));
    MOCK_METHOD(void, remoteUpsert, (const std::string&, const std::string&, const std::string&), (override));
    MOCK_METHOD(void, requestShutdown, (), (override));
    // The alias hides the comma of the variant's type, which the macro would otherwise take as an
    // argument separator; getString and its neighbours below use an extra pair of parentheses for
    // the same reason.
    MOCK_METHOD(LocatorResult, getLocator, (geo::Type), (const, override));
    MOCK_METHOD(std::vector<geo::GeoDbStatus>, getDbStatus, (), (const, override));
};

class MockLocator : public geo::ILocator
{
public:
    MOCK_METHOD((std::variant<std::string, geo::ErrorCode>), getString, (const std::string&, const DotPath&), (override));
    MOCK_METHOD((std::variant<uint32_t, geo::ErrorCode>), getUint32, (const std::string&, const DotPath&), (override));
    MOCK_METHOD((std::variant<double, geo::ErrorCode>), getDouble, (const std::string&, const DotPath&), (override));
    MOCK_METHOD(RecordResult, getAsJson, (const std::string&, const DotPath&), (override));
    MOCK_METHOD(RecordResult, getAll, (const std::string&), (override));
};

// Runs the handler directly, without a server. Parsing the body lets tests compare answers
// regardless of spacing and key order, and the content type is checked for error answers as well
// as good ones.
std::pair<int, json> call(const httpsrv::Handler& handler, const std::string& body)
{
    httplib::Request req;
    req.body = body;
    httplib::Response res;
    handler(req, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return {res.status, json::parse(res.body)};
}

class GeoHandlersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // By default no database is available, so a test that sets no expectation of its own still
        // gets a valid answer with two empty records.
        ON_CALL(*m_manager, getLocator(_)).WillByDefault(Return(LocatorResult(geo::ErrorCode::TYPE_NOT_AVAILABLE)));
    }

    // The expectation requires exactly one getAll per locator, with the address passed on
    // unchanged.
    std::shared_ptr<MockLocator> locatorWith(RecordResult record)
    {
        auto locator = std::make_shared<MockLocator>();
        EXPECT_CALL(*locator, getAll("1.2.3.4")).WillOnce(Return(std::move(record)));
        return locator;
    }

    std::shared_ptr<NiceMock<MockManager>> m_manager = std::make_shared<NiceMock<MockManager>>();
};

TEST_F(GeoHandlersTest, LookupJoinsBothRecords)
{
    const auto handler = api::geo::handlers::getDb(m_manager);
    // Runs on the default from SetUp: both locators are unavailable, yet the answer is 200 with
    // two empty objects. The unknown field "other" is ignored rather than refused.
    EXPECT_EQ(call(handler, R"({"ip":"1.2.3.4","other":1})"),
              std::pair(200, json::parse(R"({"status":"OK","error":"","data":{"geo":{},"as":{}}})")));

    EXPECT_CALL(*m_manager, getLocator(geo::Type::CITY))
        .WillOnce(Return(LocatorResult(locatorWith(::json::Json(R"({"city":{"name":"X"},"loc":[1,2.5]})")))));
    // Covers the second way to an empty record: here the database exists but holds nothing for the
    // address, while the first call had no locator at all.
    EXPECT_CALL(*m_manager, getLocator(geo::Type::ASN))
        .WillOnce(Return(LocatorResult(locatorWith(geo::ErrorCode::NO_DATA_FOUND))));
    const auto [code, body] = call(handler, R"({"ip":"1.2.3.4"})");
    EXPECT_EQ(code, 200);
    // A protobuf Struct keeps numbers as doubles, so the 1 in "loc" returns as 1.0.
    EXPECT_EQ(body["data"], json::parse(R"({"geo":{"city":{"name":"X"},"loc":[1.0,2.5]},"as":{}})"));
}

TEST_F(GeoHandlersTest, RefusedAddresses)
{
    const auto handler = api::geo::handlers::getDb(m_manager);
    // Longer than the handler's limit of 128, so the last case expects 128 letters followed by the
    // full size.
    const std::string longIp(300, 'a');
    const std::vector<std::pair<std::string, std::string>> cases {
        {"", "IP cannot be empty"},
        {"{}", "IP cannot be empty"},
        {R"({"ip":""})", "IP cannot be empty"},
        {R"({"ip":" 1.2.3.4"})", "Invalid IP address:  1.2.3.4"},
        {R"({"ip":"1.2.3"})", "Invalid IP address: 1.2.3"},
        {R"({"ip":"fe80::1%eth0"})", "Invalid IP address: fe80::1%eth0"},
        {R"({"ip":")" + longIp + "\"}", "Invalid IP address: " + std::string(128, 'a') + "... (300 bytes)"},
    };
    // Refused addresses must be turned away before any database is asked for.
    EXPECT_CALL(*m_manager, getLocator(_)).Times(0);
    for (const auto& [request, error] : cases)
    {
        // Comparing the whole body also proves that an error answer carries no "data" key.
        EXPECT_EQ(call(handler, request), std::pair(400, json({{"status", "ERROR"}, {"error", error}}))) << request;
    }
    const auto [code, body] = call(handler, "not json");
    EXPECT_EQ(code, 400);
    // Only the fixed prefix is checked; the parser's own detail after it is left open.
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("Failed to parse protobuff json request: "));
}

TEST_F(GeoHandlersTest, MappedIPv6IsAccepted)
{
    // An IPv4 address written in its IPv6-mapped form passes validation. Only the status is
    // checked, since the default manager has no records to return.
    EXPECT_EQ(call(api::geo::handlers::getDb(m_manager), R"({"ip":"::ffff:10.0.0.1"})").first, 200);
}

TEST_F(GeoHandlersTest, ListNamesTypes)
{
    const auto handler = api::geo::handlers::listDb(m_manager);
    // The two results are handed out in order, one for each request below; a third call would fail
    // the test.
    EXPECT_CALL(*m_manager, listDbs())
        .WillOnce(Return(std::vector<geo::DbInfo> {}))
        .WillOnce(Return(std::vector<geo::DbInfo> {{"a", "/p/a", "h1", 1700000000123, geo::Type::ASN},
                                                   {"c", "/p/c", "h2", -1, geo::Type::CITY}}));
    // An empty body is accepted as an empty request, and an empty list is printed as [] instead of
    // being left out.
    EXPECT_EQ(call(handler, ""), std::pair(200, json::parse(R"({"status":"OK","entries":[]})")));
    EXPECT_EQ(call(handler, "{}"), std::pair(200, json::parse(R"({"status":"OK","entries":[
        {"name":"a","path":"/p/a","hash":"h1","createdAt":"1700000000123","type":"asn"},
        {"name":"c","path":"/p/c","hash":"h2","createdAt":"-1","type":"city"}]})")));
}

TEST_F(GeoHandlersTest, ManagerGoneAnswers500)
{
    const auto get = api::geo::handlers::getDb(m_manager);
    const auto list = api::geo::handlers::listDb(m_manager);
    // The fixture holds the only strong reference and the handlers hold weak ones, so this
    // destroys the manager while both handlers remain callable.
    m_manager.reset();
    // With a live manager the body "x" would be a parse error; getting 500 shows that the manager
    // is checked before the body.
    EXPECT_EQ(call(get, "x"),
              std::pair(500, json::parse(R"({"status":"ERROR","error":"Error: Handler is not initialized"})")));
    // The list's error answer still carries its empty "entries", whereas the lookup's unset "data"
    // is omitted above.
    EXPECT_EQ(call(list, ""),
              std::pair(500,
                        json::parse(R"({"status":"ERROR","error":"Error: Handler is not initialized","entries":[]})")));
}
} // namespace
