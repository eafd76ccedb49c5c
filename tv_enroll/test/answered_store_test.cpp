// The files of answers a requester may ask for again, enrollments and rotations: the line
// each answer is kept as, a start-up that keeps only the live answers of the file and
// writes them back as they were, no answer kept that the file could not take, and a full
// store that makes room with the answers least likely to be asked for.
#include <functional>
#include <regex>
#include <string>

#include <tv_enroll/answers/answered_store.h>
#include "enroll_home.h"

#include <tv_enroll/enrolld.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/answers/enrollment_retry.h>
#include <tv_enroll/answers/answered_rotations.h>

namespace
{
struct AnsweredFile
{
    const char* name;
    const char* path;
    // Answers for the key (a name or an agent id).
    std::function<bool(const char* key)> answer;
    // The line of that answer for the key "007", its "until" written as N.
    std::string line;
    std::function<void()> load;
};

const AnsweredFile kFiles[] = {
    {"enrollments", ENROLLD_ANSWERED_ENROLLMENTS,
     [](const char* key) {
         return enrolld_enrollment_answered("007", key, "10.0.0.1", "tok", "any", "default", "k1", "s1");
     },
     R"({"name":"007","until":N,"id":"007","source":"10.0.0.1","token":"tok","ip":"any","groups":"default",)"
     R"("key":"k1","secret":"s1"})",
     [] { enrolld_enrollment_answered_load(); }},
    {"rotations", ENROLLD_ANSWERED_ROTATIONS,
     [](const char* key) { return w_reenroll_answered(key, "bearer", "10.0.0.1", "old", "web", "any", "k2", "s2"); },
     // The bearer is kept as its SHA-256.
     R"({"kid":"007","bearer":"2454ad61c2acc04f0a20fabf7f2bc96f28d19c434052fdefdbb51b46fe534f89",)"
     R"("source":"10.0.0.1","until":N,"old_secret":"old","name":"web","ip":"any","key":"k2","secret":"s2"})",
     [] { w_reenroll_answered_load(); }},
};

class AnsweredStoreTest : public EnrollHomeTest
{
};

TEST_F(AnsweredStoreTest, AnAnswerIsKeptAsOneLine)
{
    for (const AnsweredFile& file : kFiles)
    {
        SCOPED_TRACE(file.name);
        file.load();
        EXPECT_TRUE(file.answer("007"));
        const std::string text = readFile(m_dir / file.path);
        EXPECT_EQ(std::regex_replace(text, std::regex(R"("until":[0-9]+)"), R"("until":N)"), file.line + "\n");
    }
}

TEST_F(AnsweredStoreTest, AStartKeepsTheLiveAnswersOfTheFileAsTheyWere)
{
    for (const AnsweredFile& file : kFiles)
    {
        SCOPED_TRACE(file.name);
        const std::string live = std::regex_replace(file.line, std::regex("N"), "4102444800");
        const std::string dead = std::regex_replace(file.line, std::regex("N"), "1");
        writeFile(m_dir / file.path, dead + "\n" + live.substr(0, 20) + "\n" + live + "\n[]\n");
        file.load();
        EXPECT_EQ(readFile(m_dir / file.path), live + "\n");
    }
}

// Nothing is answered that the file could not keep, and the store keeps no answer for it.
TEST_F(AnsweredStoreTest, AnAnswerTheFileCannotTakeIsNotKept)
{
    for (const AnsweredFile& file : kFiles)
    {
        SCOPED_TRACE(file.name);
        file.load();
        std::filesystem::remove(m_dir / file.path);
        std::filesystem::create_directory(m_dir / file.path);
        EXPECT_FALSE(file.answer("007"));
        std::filesystem::remove(m_dir / file.path);
        EXPECT_TRUE(file.answer("008"));
    }
}

struct Answer
{
    std::string text;
    time_t until = 0;
};

constexpr AnsweredMember<Answer> kMembers[] = {{"until"}, {"text", &Answer::text}};

// A full store gives up the answers whose windows end first, never one a requester
// may still ask for long after, however recent.
TEST_F(AnsweredStoreTest, AFullStoreDropsTheAnswersWhoseWindowsEndFirst)
{
    AnsweredStore<Answer> store("answers", "key", kMembers, 8);
    const auto keep = [&](const std::string& group, long window) {
        enrolld_cfg.jwt_max_age = static_cast<int>(window);
        for (int i = 0; i < 4; ++i)
        {
            const std::string key = group + std::to_string(i);
            ASSERT_TRUE(store.keep(key, [&](Answer& answer) { answer.text = key; }));
        }
    };
    keep("brief-", 60);
    keep("long-", 3600);
    keep("longer-", 7200);
    enrolld_cfg = {};
    const auto any = [](const Answer&) { return true; };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(store.find("brief-" + std::to_string(i), time(nullptr), any)) << i;
        EXPECT_TRUE(store.find("long-" + std::to_string(i), time(nullptr), any)) << i;
        EXPECT_TRUE(store.find("longer-" + std::to_string(i), time(nullptr), any)) << i;
    }
}
} // namespace
