// The files of answers a requester may ask for again, enrollments and rotations: the line
// each answer is kept as, and a start-up that keeps only the live answers of the file
// and writes them back as they were.
#include <functional>
#include <regex>
#include <string>

#include "enroll_home.h"

#include <tv_enroll/enrolld.h>
#include <tv_enroll/enrollment_retry.h>
#include <tv_enroll/reenroll.h>

namespace
{
struct AnsweredFile
{
    const char* name;
    const char* path;
    std::function<void()> answer;
    // The line of that answer, its "until" written as N.
    std::string line;
    std::function<void()> load;
};

const AnsweredFile kFiles[] = {
    {"enrollments", ENROLLD_ANSWERED_ENROLLMENTS,
     [] { enrolld_enrollment_answered("007", "web", "10.0.0.1", "tok", "any", "default", "k1", "s1"); },
     R"({"name":"web","until":N,"id":"007","source":"10.0.0.1","token":"tok","ip":"any","groups":"default",)"
     R"("key":"k1","secret":"s1"})",
     [] { enrolld_enrollment_answered_load(); }},
    {"rotations", ENROLLD_ANSWERED_ROTATIONS, [] { w_reenroll_answered("007", "bearer", "old", "web", "any", "k2", "s2"); },
     // The bearer is kept as its SHA-256.
     R"({"kid":"007","bearer":"2454ad61c2acc04f0a20fabf7f2bc96f28d19c434052fdefdbb51b46fe534f89","until":N,)"
     R"("old_secret":"old","name":"web","ip":"any","key":"k2","secret":"s2"})",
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
        file.answer();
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
} // namespace
