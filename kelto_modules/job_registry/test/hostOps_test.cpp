// Tests of CHostOps against a canned host table: missing callbacks, JSON answers, frees.
#include <job_registry/hostOps.hpp>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace job_registry::host;

namespace
{
// The host side of the table: plain functions over one set of canned answers, counting allocations and frees.
struct Host
{
    static inline int allocated = 0;
    static inline int freed = 0;
    static inline int result = 0;
    static inline const char* answer = nullptr;
    static inline int removeCode = 0;
    static inline int removeResult = 0;
    static inline int sizeResult = 0;
    static inline std::int64_t lastThreshold = 0;

    static void reset(const char* text, int code = 0)
    {
        allocated = freed = 0;
        result = code;
        answer = text;
    }

    static char* copy()
    {
        if (answer == nullptr)
        {
            return nullptr;
        }
        ++allocated;
        return ::strdup(answer);
    }

    static int isWorker() { return 1; }
    static int disconnect(std::int64_t threshold, const char*, char** out)
    {
        lastThreshold = threshold;
        *out = copy();
        return result;
    }
    static int byStatus(int, const char*, char** out)
    {
        *out = copy();
        return result;
    }
    static int info(int, char** out)
    {
        *out = copy();
        return result;
    }
    static void release(char* text)
    {
        ++freed;
        std::free(text);
    }
    static int remove(int, int, int* code)
    {
        *code = removeCode;
        return removeResult;
    }
    static int daily(int, int, int) { return 0; }
    static int bySize(int, int, int, std::int64_t) { return sizeResult; }
};

const job_registry_host_ops_t FULL {&Host::isWorker,
                                    &Host::disconnect,
                                    &Host::byStatus,
                                    &Host::info,
                                    &Host::release,
                                    &Host::remove,
                                    &Host::daily,
                                    &Host::bySize};
} // namespace

TEST(HostOps, EmptyTableAnswersNoResult)
{
    CHostOps ops(job_registry_host_ops_t {});
    EXPECT_EQ(ops.missingOperations(),
              (std::vector<std::string> {"is_worker",
                                         "disconnect_agents",
                                         "get_agents_by_status_from",
                                         "get_agent_info",
                                         "free_json",
                                         "remove_agent",
                                         "rotate_log_daily",
                                         "rotate_log_size"}));
    EXPECT_EQ(ops.workerState(), -1);
    EXPECT_FALSE(ops.disconnectAgents(1, "synced").has_value());
    EXPECT_FALSE(ops.agentsByStatusFrom(0, "disconnected").has_value());
    EXPECT_FALSE(ops.agentInfo(1).has_value());
    std::int32_t code = 5;
    EXPECT_FALSE(ops.removeAgent(1, 10, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(ops.rotateLogDaily(true, 7, 1));
    EXPECT_FALSE(ops.rotateLogBySize(true, 7, 1, 100));
}

TEST(HostOps, WithoutFreeJsonTheJsonCallbacksAreNotCalled)
{
    auto table = FULL;
    table.free_json = nullptr;
    CHostOps ops(table);
    Host::reset("[1]");
    EXPECT_FALSE(ops.disconnectAgents(1, "s").has_value());
    EXPECT_FALSE(ops.agentsByStatusFrom(0, "d").has_value());
    EXPECT_FALSE(ops.agentInfo(1).has_value());
    EXPECT_EQ(Host::allocated, 0);
    Host::removeResult = 0;
    std::int32_t code = 0;
    EXPECT_TRUE(ops.removeAgent(1, 10, code));
    EXPECT_TRUE(ops.rotateLogDaily(false, 7, 1));
    EXPECT_EQ(ops.missingOperations(), std::vector<std::string> {"free_json"});
}

TEST(HostOps, JsonAnswersAreConvertedAndEveryTextFreedOnce)
{
    CHostOps ops(FULL);
    struct Case
    {
        const char* text;
        int result;
        std::optional<std::vector<std::int32_t>> ids;
    };
    const std::vector<Case> cases {
        {R"([3, "7", 9.5, 12])", 0, std::vector<std::int32_t> {3, 12}},
        {"[]", 0, std::vector<std::int32_t> {}},
        {R"({"ids":[1]})", 0, std::nullopt},
        {"not json", 0, std::nullopt},
        {"[1, 2]", -1, std::nullopt},
        {nullptr, 0, std::nullopt},
    };
    for (const auto& c : cases)
    {
        Host::reset(c.text, c.result);
        EXPECT_EQ(ops.agentsByStatusFrom(0, "disconnected"), c.ids) << (c.text ? c.text : "null");
        Host::answer = c.text;
        EXPECT_EQ(ops.disconnectAgents(std::int64_t {1} << 40, "synced"), c.ids) << (c.text ? c.text : "null");
        EXPECT_EQ(Host::freed, Host::allocated) << (c.text ? c.text : "null");
    }
    EXPECT_EQ(Host::lastThreshold, std::int64_t {1} << 40) << "the threshold reaches the host whole";

    Host::reset("[]");
    const auto empty = ops.agentInfo(7);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is_array());
    EXPECT_EQ(agentRow(*empty), nullptr);
    Host::reset(R"([{"name":"web","last_keepalive":5}])");
    const auto info = ops.agentInfo(7);
    ASSERT_NE(agentRow(*info), nullptr);
    EXPECT_EQ(agentRow(*info)->at("name"), "web");
    EXPECT_EQ(agentRow(nlohmann::json::object({{"a", 1}})) != nullptr, true);
    EXPECT_EQ(agentRow(nlohmann::json(3)), nullptr);
    EXPECT_EQ(Host::freed, Host::allocated);
}

TEST(HostOps, RemovalAndRotationResults)
{
    CHostOps ops(FULL);
    const std::vector<std::tuple<int, int, bool>> removals {{0, 0, true}, {-1, 0, false}, {-1, 9021, true}, {0, 9015, true}};
    for (const auto& [result, code, expected] : removals)
    {
        Host::removeResult = result;
        Host::removeCode = code;
        std::int32_t out = -5;
        EXPECT_EQ(ops.removeAgent(3, 10, out), expected) << result << " " << code;
        EXPECT_EQ(out, code);
    }
    EXPECT_EQ(ops.workerState(), 1);
    EXPECT_TRUE(ops.rotateLogDaily(true, 7, 2));
    Host::sizeResult = 0;
    EXPECT_FALSE(ops.rotateLogBySize(true, 7, 2, 1024)) << "nothing was large enough";
    Host::sizeResult = 1;
    EXPECT_TRUE(ops.rotateLogBySize(true, 7, 2, 1024));
}
