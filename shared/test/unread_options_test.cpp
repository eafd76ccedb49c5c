// Tests of the report of internal options no daemon reads: each section's daemon names
// what it did not look up, the database daemon the sections none reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <shared/unread_options.h>
#include <shared/validate_op.h>

#include <testkit/tempHome.hpp>

namespace
{
class UnreadOptions : public testkit::TempHomeTest
{
protected:
    void TearDown() override
    {
        TEST_w_set_internal_options_path(nullptr);
        testkit::TempHomeTest::TearDown();
    }
};

TEST_F(UnreadOptions, EachSectionsDaemonNamesWhatItDidNotReadWithTheNameItLikelyMeant)
{
    const auto path = (m_dir / "options.conf").string();
    std::ofstream(path) << "# tuning\n"
                           "enrolld.purge_delay=5\n"
                           "enrolld.purge_dellay=5\n"
                           "enrolld.zz = 1\n"
                           "auth.timeout_seconds=2\n"
                           "portald.jwt_max_age=60\n"
                           "portald.spare=1\n"
                           "verdictd.whatever=1\n"
                           "enroll.debug=1\n"
                           "   enrolld.indented=1\n";
    TEST_w_set_internal_options_path(path.c_str());
    // What enrolld's start reads, a portald option among them.
    EXPECT_EQ(getDefine_Int_default("enrolld", "purge_delay", 0, 3600, 120), 5);
    EXPECT_EQ(getDefine_Int_default("auth", "timeout_seconds", 0, 100, 1), 2);
    EXPECT_EQ(getDefine_Int_default("portald", "jwt_max_age", 1, 43200, 60), 60);

    const struct
    {
        const char* program;
        int count;
        std::vector<std::string> says;
    } cases[] {
        // An indented line is a line like any other: one rule for every reader.
        {"kelto-manager-enrolld",
         3,
         {"ERROR: Unknown internal option 'enrolld.purge_dellay' in " + path
              + ": no daemon reads it; did you mean 'enrolld.purge_delay'?",
          "ERROR: Unknown internal option 'enrolld.zz' in " + path + ": no daemon reads it\n",
          "'enrolld.indented' in " + path}},
        // portald answers for its section; in one process every look-up counts, enrolld's here.
        {"kelto-manager-portald", 1, {"'portald.spare' in " + path + ": no daemon reads it"}},
        {"kelto-manager-db",
         1,
         {"Unknown internal option 'enroll.debug' in " + path
          + ": no daemon reads its section 'enroll'; did you mean 'enrolld'?"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        testing::internal::CaptureStderr();
        EXPECT_EQ(w_report_unread_options(c.program, 1), c.count);
        const auto logged = testing::internal::GetCapturedStderr();
        for (const auto& said : c.says)
        {
            EXPECT_NE(logged.find(said), std::string::npos) << said << "\n" << logged;
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_report_unread_options("kelto-manager-enrolld", 0), 3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: Unknown internal option 'enrolld.zz'"),
              std::string::npos);
}
} // namespace
