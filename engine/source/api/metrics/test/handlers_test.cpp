// Tests of the metrics routes against an ordered real registry: enabling, kinds, refusals,
// space filters, the dump's grouping, and a gone registry.
#include <api/metrics/handlers.hpp>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fastmetrics/manager.hpp>

namespace
{
using nlohmann::json;

// A real registry whose names come back in insertion order.
class OrderedManager final : public fastmetrics::IManager
{
public:
    // `remember` has to run before the real registry creates the metric. It lists a name only
    // while `m_real` does not know it, so in the reverse order a new name would never be listed.
    // The other registering methods keep the same order.
    std::shared_ptr<fastmetrics::ICounter> getCounter(const std::string& name) override
    {
        remember(name);
        return m_real.getCounter(name);
    }
    std::shared_ptr<fastmetrics::IGaugeInt> getGaugeInt(const std::string& name) override
    {
        remember(name);
        return m_real.getGaugeInt(name);
    }
    void registerPullMetric(const std::string& name, std::function<uint64_t()>&& fn) override
    {
        remember(name);
        m_real.registerPullMetric(name, std::move(fn));
    }
    void registerPullMetric(const std::string& name, std::function<double()>&& fn) override
    {
        remember(name);
        m_real.registerPullMetric(name, std::move(fn));
    }
    std::shared_ptr<fastmetrics::IMetric> getMetric(const std::string& name) const override
    {
        return m_real.getMetric(name);
    }
    bool exists(const std::string& name) const override { return m_real.exists(name); }
    // The listing comes from `m_names`, while `exists` and `getMetric` ask `m_real`. A name added
    // by `addStaleName` is therefore listed and counted, but its lookup goes to a registry that
    // never got it.
    std::vector<std::string> getAllNames() const override { return m_names; }
    std::size_t size() const override { return m_names.size(); }
    void enable() override { m_real.enable(); }
    void disable() override { m_real.disable(); }
    bool isEnabled() const override { return m_real.isEnabled(); }
    void clear() override { m_real.clear(); }

    // A name listed although its metric is gone.
    void addStaleName(const std::string& name) { m_names.push_back(name); }

private:
    // Asking for a known metric again adds nothing, so repeated `getCounter("g")` calls keep one
    // entry at its first position.
    void remember(const std::string& name)
    {
        if (!m_real.exists(name))
        {
            m_names.push_back(name);
        }
    }
    fastmetrics::Manager m_real;
    std::vector<std::string> m_names;
};

struct Reply
{
    int status;
    json body;
};

// Runs the handler directly, without a server. A body that is not JSON makes `json::parse` throw
// and fails the test, so each answer, refusals included, must be JSON.
Reply call(const httpsrv::Handler& handler, const std::string& body)
{
    httplib::Request req;
    req.method = "POST";
    req.body = body;
    httplib::Response res;
    handler(req, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    return {res.status, json::parse(res.body)};
}

class MetricsHandlersTest : public ::testing::Test
{
protected:
    // The fixture is built anew for each test, so no names carry over. Tests that drop this
    // pointer leave the registry without an owner, provided they kept no copy.
    std::shared_ptr<OrderedManager> m_manager = std::make_shared<OrderedManager>();
};

TEST_F(MetricsHandlersTest, EnableSwitchesOnlyTheNamedMetric)
{
    auto counter = m_manager->getCounter("space.s.events");
    // Shares the bare name `events` with the metric in space `s`, so a handler that ignored
    // `space` would switch this one.
    auto other = m_manager->getCounter("events");
    counter->add(5);
    const auto enable = api::metrics::handlers::enableMetric(m_manager);
    const auto get = api::metrics::handlers::getMetric(m_manager);

    auto r = call(enable, R"({"instrumentName":"events","space":"s","status":false})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json::parse(R"({"status":"OK","content":"Metric 'space.s.events' disabled"})"));
    EXPECT_FALSE(counter->isEnabled());
    EXPECT_TRUE(other->isEnabled());

    // A disabled counter reads 0 although 5 was added. The last check of this test reads 5 again,
    // so disabling hides the count and does not reset it.
    r = call(get, R"({"instrumentName":"events","space":"s"})");
    EXPECT_EQ(r.body,
              json::parse(R"({"status":"OK","name":"space.s.events","type":"counter","enabled":false,"value":0})"));

    // Absent status enables; an enabled metric stays enabled.
    for (int i = 0; i < 2; ++i)
    {
        // The unknown member `extra` must not cause a refusal.
        r = call(enable, R"({"instrumentName":"events","space":"s","extra":1})");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body["content"], "Metric 'space.s.events' enabled");
    }
    // The full name with an empty `space` reaches the same metric as `events` with space `s`: an
    // empty space adds no prefix.
    r = call(get, R"({"instrumentName":"space.s.events","space":""})");
    EXPECT_EQ(r.body["enabled"], true);
    EXPECT_EQ(r.body["value"], 5.0);
}

TEST_F(MetricsHandlersTest, GetNamesKinds)
{
    m_manager->getGaugeInt("g")->set(-3);
    // The lambda is wrapped explicitly because it would convert to both `registerPullMetric`
    // overloads, which makes a bare call ambiguous.
    m_manager->registerPullMetric("p", std::function<double()>([] { return 2.5; }));
    const auto get = api::metrics::handlers::getMetric(m_manager);
    EXPECT_EQ(call(get, R"({"instrumentName":"g"})").body,
              json::parse(R"({"status":"OK","name":"g","type":"gauge_int","enabled":true,"value":-3})"));
    EXPECT_EQ(call(get, R"({"instrumentName":"p"})").body["type"], "pull");
    EXPECT_EQ(call(get, R"({"instrumentName":"p"})").body["value"], 2.5);
}

TEST_F(MetricsHandlersTest, RefusedRequests)
{
    // Registered without a space, so the `space.s.c` refusal below also shows that a lookup in a
    // space does not fall back to the global metric.
    m_manager->getCounter("c");
    const std::string longName(300, 'x');
    // An overlong name is quoted by its first 128 bytes and its full size, which keeps the answer
    // short whatever the client sends.
    const std::string shortened = std::string(128, 'x') + "... (300 bytes)";
    struct Case
    {
        httpsrv::Handler handler;
        std::string body;
        std::string error;
    };
    // The empty body of the first case stands for a request with default fields, so it is refused
    // for the missing name and not as a parse failure.
    const std::vector<Case> cases {
        {api::metrics::handlers::getMetric(m_manager), "", "Field 'instrumentName' is required"},
        {api::metrics::handlers::enableMetric(m_manager), R"({"space":"s"})", "Field 'instrumentName' is required"},
        {api::metrics::handlers::getMetric(m_manager), R"({"instrumentName":"c","space":"s"})",
         "Metric 'space.s.c' not found"},
        {api::metrics::handlers::enableMetric(m_manager), R"({"instrumentName":")" + longName + "\"}",
         "Metric '" + shortened + "' not found"},
    };
    for (const auto& c : cases)
    {
        const auto r = call(c.handler, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, json({{"status", "ERROR"}, {"error", c.error}})) << c.body;
    }
    // A wrong top-level type, text that is no JSON and a number in a string field all fail in the
    // parser. Only the prefix is compared, as the rest is the parser's own text.
    for (const std::string body : {"[1]", "not json", R"({"instrumentName":5})"})
    {
        const auto r = call(api::metrics::handlers::getMetric(m_manager), body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_TRUE(r.body["error"].get<std::string>().starts_with("Failed to parse protobuff json request: "))
            << body;
    }
}

TEST_F(MetricsHandlersTest, ListFiltersBySpace)
{
    const auto list = api::metrics::handlers::listMetrics(m_manager);
    auto r = call(list, "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, json::parse(R"({"status":"ERROR","error":"No metrics registered","names":[]})"));

    // `space.s.` has nothing after its prefix, and `space.st.b` begins with `space.s` but belongs
    // to another space.
    for (const auto* name : {"space.s.a", "space.s.", "space.st.b", "g"})
    {
        m_manager->getCounter(name);
    }
    EXPECT_EQ(call(list, "").body["names"], json::parse(R"(["space.s.a","space.s.","space.st.b","g"])"));
    EXPECT_EQ(call(list, R"({"space":""})").body["names"].size(), 4);
    // The prefix `space.s.` is cut off, leaving `a`. The bare `space.s.` would leave an empty name
    // and is dropped, and `space.st.b` fails on the dot.
    r = call(list, R"({"space":"s"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, json::parse(R"({"status":"OK","names":["a"]})"));
    r = call(list, R"({"space":"t"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], "No metrics found for space 't'");
}

TEST_F(MetricsHandlersTest, DumpGroupsBySpaceInRegistryOrder)
{
    const auto dump = api::metrics::handlers::dumpMetrics(m_manager, "engine", "2026-01-01T00:00:00.000Z");
    auto r = call(dump, "");
    // An empty registry is a valid dump with empty arrays, unlike the list route, which answers
    // 400.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["global"], json::array());
    EXPECT_EQ(r.body["spaces"], json::array());

    // The space ends at the first dot after `space.`, so `space.a.b.c` is metric `b.c` in space
    // `a`. `space.x` has no such dot and counts as global, while `space..c` belongs to the space
    // with the empty name.
    for (const auto* name : {"space.a.b.c", "space.x", "g", "space..c", "space.a.d"})
    {
        m_manager->getCounter(name);
    }
    m_manager->getCounter("g")->disable();
    // Listed without a metric behind it. The dump must leave it out and still answer 200, so it
    // appears in neither expected array.
    m_manager->addStaleName("gone");
    r = call(dump, R"({"ignored":true})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["status"], "OK");
    EXPECT_EQ(r.body["name"], "engine");
    EXPECT_EQ(r.body["uptime"], "2026-01-01T00:00:00.000Z");
    // The time changes with each run, so only the length is checked: `2026-01-01T00:00:00.000Z`
    // has 24 characters.
    EXPECT_EQ(r.body["timestamp"].get<std::string>().size(), 24);
    EXPECT_EQ(r.body["global"], json::parse(R"([
        {"name":"space.x","type":"counter","enabled":true,"value":0},
        {"name":"g","type":"counter","enabled":false,"value":0}])"));
    // Groups stand in the order their first metric was registered. `space.a.d` came last but joins
    // the existing group `a`, ahead of the empty-named space.
    EXPECT_EQ(r.body["spaces"], json::parse(R"([
        {"name":"a","metrics":[{"name":"b.c","type":"counter","enabled":true,"value":0},
                               {"name":"d","type":"counter","enabled":true,"value":0}]},
        {"name":"","metrics":[{"name":"c","type":"counter","enabled":true,"value":0}]}])"));
}

TEST_F(MetricsHandlersTest, RegistryGoneAnswers500)
{
    const std::vector<httpsrv::Handler> handlers {api::metrics::handlers::enableMetric(m_manager),
                                                  api::metrics::handlers::getMetric(m_manager),
                                                  api::metrics::handlers::listMetrics(m_manager),
                                                  api::metrics::handlers::dumpMetrics(m_manager, "e", "t")};
    // Drops the last owner after the handlers were built, which works only if they hold no shared
    // ownership of the registry.
    m_manager.reset();
    for (const auto& handler : handlers)
    {
        // This body would be a 400 if it were parsed first, so the 500 shows that the registry is
        // checked before the body.
        const auto r = call(handler, "not json");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body["error"], "Error: Handler is not initialized");
    }
}
} // namespace
