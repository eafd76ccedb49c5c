// Tables for buildTimePolicy and buildAuthConfig: the module record's fields to settings.
#include <cstring>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <portald/auth/authConfig.hpp>

using namespace portald::auth;

// A maximum age of zero or less gives the default of 60, and a skew whose flag is off gives 30
// whatever its number: 999999 with the flag off is accepted.
TEST(BuildTimePolicy, Table)
{
    struct Row
    {
        int maxAge;
        int skew;
        bool skewSet;
        // First the maximum age, then the skew, both in seconds.
        std::optional<std::pair<std::int64_t, std::int64_t>> expected; // none: throws
    };
    // Both limits are inclusive: 43200 passes and 43201 throws. Falling back to the default age
    // does not excuse a bad skew, so {0, -1, true} throws too.
    const Row rows[] = {
        {0, 5, false, {{60, 30}}},     {0, 5, true, {{60, 5}}},        {-7, -1, false, {{60, 30}}},
        {1, 0, true, {{1, 0}}},        {43200, 43200, true, {{43200, 43200}}},
        {120, 999999, false, {{120, 30}}},
        {43201, 0, true, std::nullopt}, {43201, 0, false, std::nullopt}, {60, -1, true, std::nullopt},
        {60, 43201, true, std::nullopt}, {0, -1, true, std::nullopt},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.maxAge << " " << row.skew << " " << row.skewSet);
        if (!row.expected)
        {
            // Written out by hand, and not as EXPECT_THROW, because the text of the exception is
            // compared as well.
            try
            {
                buildTimePolicy(row.maxAge, row.skew, row.skewSet);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ(e.what(), "jwt TimePolicy out of range: maxAge in [1,43200], skew in [0,43200]");
            }
            // Leaves the row here, since expected is empty and must not be dereferenced below.
            continue;
        }
        const auto policy = buildTimePolicy(row.maxAge, row.skew, row.skewSet);
        EXPECT_EQ(policy.maxAgeSeconds, row.expected->first);
        EXPECT_EQ(policy.skewSeconds, row.expected->second);
    }
}

// Sizes of zero or less fall back to 5 MiB for the body and 32 MiB for the decoded body. The
// decoded limit is raised to the body limit when it is smaller: a 10 MiB body with 2 MiB decoded
// gives 10 MiB for both, while 1 MiB with 2 MiB stays as written.
TEST(BuildAuthConfig, Table)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Row
    {
        std::int32_t maxAge;
        std::int32_t skew;
        // Tells a skew set to 0 from one left unset: the first two rows differ in this flag alone
        // and give 30 and 0.
        std::int32_t skewSet;
        std::int64_t body;
        std::int64_t decoded;
        std::int64_t expectMaxAge;
        std::int64_t expectSkew;
        std::int64_t expectBody;
        std::int64_t expectDecoded;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 0, 60, 30, 5 * MiB, 32 * MiB},
        {0, 0, 1, 0, 0, 60, 0, 5 * MiB, 32 * MiB},
        {90, 10, 1, 10 * MiB, 0, 90, 10, 10 * MiB, 32 * MiB},
        {90, 10, 1, 10 * MiB, 2 * MiB, 90, 10, 10 * MiB, 10 * MiB},
        {90, 10, 1, -1, -1, 90, 10, 5 * MiB, 32 * MiB},
        {90, 10, 1, 64 * MiB, 40 * MiB, 90, 10, 64 * MiB, 64 * MiB},
        {90, 10, 1, 1 * MiB, 2 * MiB, 90, 10, 1 * MiB, 2 * MiB},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.body << " " << row.decoded);
        portald_module_config_t config;
        // config has no initializer, so this call has to fill it before the fields under test are
        // assigned; run after them, it could overwrite them.
        portald_module_config_copy(nullptr, &config);
        config.jwt_max_age = row.maxAge;
        config.jwt_clock_skew = row.skew;
        config.jwt_clock_skew_set = row.skewSet;
        config.auth_max_body_size = row.body;
        config.auth_max_decoded_body_size = row.decoded;
        const auto settings = buildAuthConfig(config);
        EXPECT_EQ(settings.protocolVersion, "1");
        EXPECT_EQ(settings.timePolicy.maxAgeSeconds, row.expectMaxAge);
        EXPECT_EQ(settings.timePolicy.skewSeconds, row.expectSkew);
        EXPECT_EQ(settings.maxBodySize, row.expectBody);
        EXPECT_EQ(settings.maxDecodedBodySize, row.expectDecoded);
    }

    // One second over the limit, to show that the exception for a bad time policy passes out
    // through buildAuthConfig.
    portald_module_config_t bad;
    portald_module_config_copy(nullptr, &bad);
    bad.jwt_max_age = 43201;
    EXPECT_THROW(buildAuthConfig(bad), std::invalid_argument);
}
