// Tests of the status route against fixed providers: readiness, released providers and
// an unknown sync status.
#include <api/status/handlers.hpp>

#include <optional>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmsync/icmsync.hpp>
#include <geo/imanager.hpp>
#include <iocsync/iiocSync.hpp>
#include <testutils/apiServer.hpp>

namespace
{
using nlohmann::json;
using base::SyncStatus;

// Providers that publish fixed rows.
class Spaces : public cm::sync::ICMSync
{
public:
    void requestShutdown() override {}
    std::vector<cm::sync::SpaceStatus> getSpacesStatus() const override { return rows; }
    std::vector<cm::sync::SpaceStatus> rows;
};

class Iocs : public ioc::sync::IIocSync
{
public:
    void synchronize() override {}
    void requestShutdown() override {}
    std::vector<ioc::sync::IocTypeStatus> getSyncStatus() const override { return rows; }
    std::vector<ioc::sync::IocTypeStatus> rows;
};

class GeoDbs : public geo::IManager
{
public:
    std::vector<geo::DbInfo> listDbs() const override { return {}; }
    void remoteUpsert(const std::string&, const std::string&, const std::string&) override {}
    void requestShutdown() override {}
    std::variant<std::shared_ptr<geo::ILocator>, geo::ErrorCode> getLocator(geo::Type) const override
    {
        return geo::ErrorCode::TYPE_NOT_AVAILABLE;
    }
    std::vector<geo::GeoDbStatus> getDbStatus() const override { return rows; }
    std::vector<geo::GeoDbStatus> rows;
};

cm::sync::SpaceStatus space(std::string name, bool available, bool enabled, SyncStatus status = SyncStatus::READY)
{
    return {std::move(name), available, enabled, status, "h-" + std::to_string(available), 7};
}

json spaceState(bool available, bool enabled, const std::string& status = "ready")
{
    return {{"available", available},
            {"enabled", enabled},
            {"status", status},
            {"hash", "h-" + std::to_string(available)},
            {"last_successful_update", 7}};
}

json resourceState(bool available, const std::string& status, const std::string& hash, unsigned updated)
{
    return {{"available", available}, {"status", status}, {"hash", hash}, {"last_successful_update", updated}};
}

json answer(bool ready, json spaces = json::object(), json iocs = json::object(), json geos = json::object())
{
    return {{"status", "OK"}, {"ready", ready}, {"spaces", spaces}, {"ioc", iocs}, {"geo", geos}};
}

struct ReadinessCase
{
    std::string label;
    bool withSpaces;
    bool withIocs;
    std::vector<cm::sync::SpaceStatus> spaces;
    std::vector<ioc::sync::IocTypeStatus> iocs;
    std::vector<geo::GeoDbStatus> geos;
    json expected;
};

TEST(StatusHandler, Readiness)
{
    const std::vector<ReadinessCase> cases {
        {"all empty", true, true, {}, {}, {}, answer(true)},
        {"enabled space not available",
         true,
         true,
         {space("s1", false, true, SyncStatus::UPDATING)},
         {},
         {},
         answer(false, {{"s1", spaceState(false, true, "updating")}})},
        {"disabled space not available",
         true,
         true,
         {space("s1", false, false, SyncStatus::FAILED)},
         {},
         {},
         answer(true, {{"s1", spaceState(false, false, "failed")}})},
        // Shown: the later row; counted: both.
        {"a later row of a name replaces the earlier",
         true,
         true,
         {space("s1", false, true), space("s1", true, true)},
         {},
         {},
         answer(false, {{"s1", spaceState(true, true)}})},
        {"IOC type not available",
         true,
         true,
         {},
         {{"hash_sha256", false, SyncStatus::READY, "", 0}},
         {},
         answer(false, json::object(), {{"hash_sha256", resourceState(false, "ready", "", 0)}})},
        {"updating and failed rows that are available",
         true,
         true,
         {space("s1", true, true, SyncStatus::FAILED)},
         {{"url", true, SyncStatus::UPDATING, "u1", 5}},
         {{"city", true, SyncStatus::FAILED, "g1", 9}, {"asn", true, SyncStatus::READY, "g2", 10}},
         answer(true,
                {{"s1", spaceState(true, true, "failed")}},
                {{"url", resourceState(true, "updating", "u1", 5)}},
                {{"city", resourceState(true, "failed", "g1", 9)}, {"asn", resourceState(true, "ready", "g2", 10)}})},
        {"geolocation database not available",
         true,
         true,
         {},
         {},
         {{"city", false, SyncStatus::READY, "", 0}},
         answer(false, json::object(), json::object(), {{"city", resourceState(false, "ready", "", 0)}})},
        {"no content synchroniser",
         false,
         true,
         {space("s1", true, true)},
         {{"url", true, SyncStatus::READY, "u1", 5}},
         {{"city", true, SyncStatus::READY, "g1", 9}},
         answer(false,
                json::object(),
                {{"url", resourceState(true, "ready", "u1", 5)}},
                {{"city", resourceState(true, "ready", "g1", 9)}})},
        {"no IOC synchroniser",
         true,
         false,
         {space("s1", true, true)},
         {{"url", true, SyncStatus::READY, "u1", 5}},
         {},
         answer(false, {{"s1", spaceState(true, true)}})},
    };
    for (const auto& c : cases)
    {
        auto spaces = std::make_shared<Spaces>();
        spaces->rows = c.spaces;
        auto iocs = std::make_shared<Iocs>();
        iocs->rows = c.iocs;
        auto geos = std::make_shared<GeoDbs>();
        geos->rows = c.geos;
        const auto handler =
            api::status::handlers::getStatus(c.withSpaces ? spaces : nullptr, c.withIocs ? iocs : nullptr, geos);
        testutils::ApiServer server;
        server.add(httpsrv::Method::GET, "/status", handler);
        server.start();
        const auto got = server.get("/status");
        EXPECT_EQ(got.status, 200) << c.label;
        EXPECT_EQ(got.contentType, "application/json") << c.label;
        EXPECT_EQ(got.body, c.expected) << c.label;
        // The body is never read.
        for (const auto* body : {"{\"ready\":false}", "not json"})
        {
            httplib::Request request;
            request.body = body;
            httplib::Response response;
            handler(request, response);
            EXPECT_EQ(response.status, 200) << c.label << " " << body;
            EXPECT_EQ(json::parse(response.body), c.expected) << c.label << " " << body;
        }
    }
}

TEST(StatusHandler, AReleasedProviderAnswersTextError)
{
    auto expectRefused = [&](testutils::ApiServer& server, const std::string& label)
    {
        const auto got = server.get("/status");
        EXPECT_EQ(got.status, 500) << label;
        EXPECT_EQ(got.contentType, "text/plain") << label;
        EXPECT_EQ(got.body, "Internal Server Error") << label;
    };
    for (int released = 0; released < 3; ++released)
    {
        auto spaces = std::make_shared<Spaces>();
        auto iocs = std::make_shared<Iocs>();
        auto geos = std::make_shared<GeoDbs>();
        testutils::ApiServer server;
        server.add(httpsrv::Method::GET, "/status", api::status::handlers::getStatus(spaces, iocs, geos));
        server.start();
        ASSERT_EQ(server.get("/status").status, 200);
        (released == 0 ? spaces.reset() : released == 1 ? iocs.reset() : geos.reset());
        expectRefused(server, "released provider " + std::to_string(released));
    }

    testutils::ApiServer server;
    server.add(httpsrv::Method::GET, "/status", api::status::handlers::getStatus(nullptr, nullptr, nullptr));
    server.start();
    expectRefused(server, "no geolocation manager");
}

TEST(StatusHandler, AnUnknownSyncStatusIsAServerError)
{
    auto spaces = std::make_shared<Spaces>();
    spaces->rows = {space("s1", true, true, static_cast<SyncStatus>(7))};
    auto geos = std::make_shared<GeoDbs>();
    testutils::ApiServer server;
    server.add(httpsrv::Method::GET, "/status", api::status::handlers::getStatus(spaces, nullptr, geos));
    server.start();
    EXPECT_EQ(server.get("/status").status, 500);
}
} // namespace
