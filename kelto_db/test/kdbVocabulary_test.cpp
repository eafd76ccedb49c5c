// The daemon held to kdb.sock's declared vocabulary: every declared word served, what
// it needs refused without it, and each counted where "getstats" is declared to report it.
#include "kdbFixture.hpp"

#include <cjson/cJSON.h>
#include <kelto_paths/kdb_vocabulary.h>

namespace
{
using namespace kdb_vocabulary;

class KdbVocabulary : public KdbHome
{
protected:
    // The counters of "getstats", word by word as the daemon reports them: "group word".
    static std::vector<std::pair<std::string, int>> counters()
    {
        std::vector<std::pair<std::string, int>> found;
        cJSON* state = kdb_create_state_json();
        const cJSON* global = cJSON_GetObjectItem(
            cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "queries"),
                                "received_breakdown"),
            "global_breakdown");
        const cJSON* db = cJSON_GetObjectItem(global, "db");
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, db)
        {
            found.emplace_back(std::string("db ") + item->string, item->valueint);
        }
        const cJSON* group = nullptr;
        cJSON_ArrayForEach(group, cJSON_GetObjectItem(global, "tables"))
        {
            cJSON_ArrayForEach(item, group)
            {
                found.emplace_back(std::string(group->string) + " " + item->string, item->valueint);
            }
        }
        cJSON_Delete(state);
        return found;
    }
};

TEST_F(KdbVocabulary, EveryDeclaredWordIsServedAndCountedWhereDeclared)
{
    std::vector<std::pair<std::string, int>> expected;
    for (const Word* word : kWords)
    {
        if (word->group)
        {
            expected.emplace_back(std::string(word->group) + " " + word->word, 0);
        }
    }
    EXPECT_EQ(counters(), expected);

    for (const Word* word : kWords)
    {
        kdb_state_reset();
        const std::string answer = query(request(*word));
        if (!word->group)
        {
            EXPECT_EQ(answer.rfind("ok ", 0), 0u) << word->word << ": " << answer;
            EXPECT_EQ(counters(), expected) << word->word;
            continue;
        }
        // Counted even when refused for want of its argument.
        const bool refused = answer == "err Invalid DB query syntax, near '" + std::string(word->word) + "'";
        EXPECT_EQ(refused, word->needs_argument) << word->word << ": " << answer;
        auto counted = expected;
        for (auto& [name, count] : counted)
        {
            count = name == std::string(word->group) + " " + word->word ? 1 : 0;
        }
        EXPECT_EQ(counters(), counted) << word->word;
    }
}

TEST_F(KdbVocabulary, AnUndeclaredWordIsRefusedAndCountedNowhere)
{
    const auto before = counters();
    for (const char* text : {"global no-such-word 1", "global insert-agentx {}", "global Commit", "global "})
    {
        EXPECT_EQ(query(text).rfind("err Invalid DB query syntax, near '", 0), 0u) << text;
    }
    EXPECT_EQ(counters(), before);
}

} // namespace
