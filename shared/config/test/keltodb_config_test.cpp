// The kdb section's backup settings.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <config/keltodb_config.h>

namespace
{
// Runs Read_KeltoDB_JSON over small JSON texts and compares the return code and all three
// settings, so a refused value must also leave the settings as they were.
TEST(ReadKeltoDbJson, ReadsAndRefusesBackupSettings)
{
    // "10m" is expected as 600 seconds. The text "no" is not a JSON boolean, so enabled stays true
    // without an error, whereas a max_files given as text is refused. 2147483648 is one above the
    // accepted maximum.
    const struct
    {
        const char* section;
        int result;
        bool enabled;
        int64_t interval;
        int max_files;
    } cases[] = {
        {"{}", 0, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"enabled\":false,\"interval\":\"10m\",\"max_files\":5}}}", 0, false, 600, 5},
        {"{\"backup\":{\"global\":{\"enabled\":\"no\"}}}", 0, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"interval\":\"0\"}}}", -1, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"interval\":\"soon\"}}}", -1, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"max_files\":0}}}", -1, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"max_files\":2147483648}}}", -1, true, 86400, 3},
        {"{\"backup\":{\"global\":{\"max_files\":\"4\"}}}", -1, true, 86400, 3},
    };
    for (const auto& c : cases)
    {
        // Built anew for each case, so no case sees values stored by the one before.
        kdb_backup_settings_t settings {true, 86400, 3};
        cJSON* section = cJSON_Parse(c.section);
        EXPECT_EQ(Read_KeltoDB_JSON(section, &settings), c.result) << c.section;
        EXPECT_EQ(settings.enabled, c.enabled) << c.section;
        EXPECT_EQ(settings.interval, c.interval) << c.section;
        EXPECT_EQ(settings.max_files, c.max_files) << c.section;
        cJSON_Delete(section);
    }
    // The settings pointer is tested before the section is used, so two nulls give -1.
    EXPECT_EQ(Read_KeltoDB_JSON(nullptr, nullptr), -1);
}
} // namespace
