// Tests of the task model's texts and of the task ids' digests and shapes.
#include <job_registry/taskId.hpp>
#include <job_registry/taskModel.hpp>

#include <gtest/gtest.h>

using namespace job_registry;

TEST(TaskModelTexts, EnumerationsHaveTheirFixedTexts)
{
    // The last row casts 6, one past the final status, and expects the text of Pending: toString
    // has a fallback and does not fail on a value outside the enumeration.
    const std::vector<std::pair<TaskStatus, std::string_view>> statuses {{TaskStatus::Pending, "pending"},
                                                                         {TaskStatus::Claimed, "claimed"},
                                                                         {TaskStatus::Completed, "completed"},
                                                                         {TaskStatus::Failed, "failed"},
                                                                         {TaskStatus::DeadLetter, "dead_letter"},
                                                                         {TaskStatus::Superseded, "superseded"},
                                                                         {static_cast<TaskStatus>(6), "pending"}};
    for (const auto& [status, text] : statuses)
    {
        EXPECT_EQ(toString(status), text);
    }
    // Outcomes have a fallback of their own: 7 lies past Incomplete and reads as "retryable", not
    // as the text of the first enumerator.
    const std::vector<std::pair<Outcome, std::string_view>> outcomes {{Outcome::Ok, "ok"},
                                                                      {Outcome::Retryable, "retryable"},
                                                                      {Outcome::Timeout, "timeout"},
                                                                      {Outcome::Terminal, "terminal"},
                                                                      {Outcome::NotReady, "not_ready"},
                                                                      {Outcome::Busy, "busy"},
                                                                      {Outcome::Incomplete, "incomplete"},
                                                                      {static_cast<Outcome>(7), "retryable"}};
    for (const auto& [outcome, text] : outcomes)
    {
        EXPECT_EQ(toString(outcome), text);
    }
    // The fallback is checked on both sides of the range, since 4 lies past QueueFull and -1 lies
    // below Created. Both read as "created".
    const std::vector<std::pair<CreateResult, std::string_view>> results {{CreateResult::Created, "created"},
                                                                          {CreateResult::Coalesced, "coalesced"},
                                                                          {CreateResult::Collided, "collided"},
                                                                          {CreateResult::QueueFull, "queue_full"},
                                                                          {static_cast<CreateResult>(4), "created"},
                                                                          {static_cast<CreateResult>(-1), "created"}};
    for (const auto& [result, text] : results)
    {
        EXPECT_EQ(toString(result), text);
    }
}

TEST(TaskModelTexts, StatusFromStringIsExact)
{
    // Walks the six statuses by value, 0 to 5, and turns each into text and back. A status whose
    // text was missing would fall back to "pending" and return as Pending, failing the comparison.
    // A new status needs a higher bound here.
    for (int value = 0; value < 6; ++value)
    {
        const auto status = static_cast<TaskStatus>(value);
        EXPECT_EQ(taskStatusFromString(toString(status)), status);
    }
    // Parsing has no fallback, unlike toString: other case, padding, an empty text or a hyphen in
    // place of the underscore gives an empty optional, so a misspelt status is not taken for
    // Pending.
    for (const auto* text : {"Pending", "PENDING", "pending ", " pending", "", "dead-letter", "unknown"})
    {
        EXPECT_FALSE(taskStatusFromString(text).has_value()) << "'" << text << "'";
    }
}

TEST(TaskIds, AgentTaskIdIsTheCutDigestOfTheJoinedFields)
{
    struct Case
    {
        const char* source;
        const char* agent;
        const char* type;
        std::int64_t time;
        const char* expected; // the first 32 digits of sha256 of the joined text, cut 8-4-4-4-12
    };
    // These digests pin the exact text that is hashed, so a change of separator, field order or
    // number format shows up here. The note beside each row gives that text: a row without a
    // source starts straight at the agent with no leading colon, and a negative time keeps its
    // minus sign.
    const std::vector<Case> cases {
        {"", "001", "remote_upgrade", 900, "2025ffbc-9a3e-e587-3d77-85a54aaca504"}, // "001:remote_upgrade:900"
        {"", "7", "t", 5, "6d3a52e2-9dbe-70de-e246-f7c5ee117bc7"},                // "7:t:5"
        {"s", "7", "t", 5, "f1324061-5692-a1bf-797f-030ba0d3ef85"},               // "s:7:t:5"
        {"", "7", "t", -5, "53cda2ed-1b66-df85-b1bd-b8c03a05206b"},               // "7:t:-5"
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(taskId::forAgentTask(c.source, c.agent, c.type, c.time), c.expected) << c.source << "|" << c.agent;
    }
}

// Ids are derived from their fields alone, so equal fields give equal ids. The fields are joined
// by plain colons, which means that a colon inside a field can make two different field sets meet:
// "x" with "y:z" and "x:y" with "z" both become "x:y:z:t:1" and share one id.
TEST(TaskIds, AgentTaskIdShapeAndUnescapedJoin)
{
    const auto id = taskId::forAgentTask("src", "agent", "type", 1'700'000'000);
    ASSERT_EQ(id.size(), 36U);
    for (std::size_t index = 0; index < id.size(); ++index)
    {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 8 + 1 + 4 = 13, 18 and 23. The
        // 32 digits and 4 dashes make the 36 characters asserted above.
        if (index == 8 || index == 13 || index == 18 || index == 23)
        {
            EXPECT_EQ(id[index], '-');
        }
        else
        {
            // isxdigit also accepts upper-case digits, hence the second test. The cast matters
            // because a negative char is not a valid argument for isxdigit, and isupper is reached
            // just for characters that isxdigit has accepted.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[index])) && !std::isupper(id[index])) << id;
        }
    }
    EXPECT_EQ(id, taskId::forAgentTask("src", "agent", "type", 1'700'000'000));
    // Joined without escaping, as stored ids already rely on.
    EXPECT_EQ(taskId::forAgentTask("x", "y:z", "t", 1), taskId::forAgentTask("x:y", "z", "t", 1));

    // The id of a second task of that second: the same shape, its payload taking part.
    const auto own = taskId::forAgentTaskPayload("src", "agent", "type", 1'700'000'000, R"({"n":2})");
    EXPECT_EQ(own.size(), 36U);
    // A different payload in the same second has to give a different id, while the same payload
    // has to give the same one again, so repeating a request leads to the same id.
    EXPECT_NE(own, id);
    EXPECT_NE(own, taskId::forAgentTaskPayload("src", "agent", "type", 1'700'000'000, R"({"n":3})"));
    EXPECT_EQ(own, taskId::forAgentTaskPayload("src", "agent", "type", 1'700'000'000, R"({"n":2})"));
}

// A scheduled run keeps all 64 digits, without the cut and the dashes of agent task ids. The
// hashed text is a fixed prefix, the schedule's name and the time, so one schedule and one second
// always name the same run, and a time one second later names another.
TEST(TaskIds, ScheduledRunIdIsTheFullDigest)
{
    const auto id = taskId::forScheduledRun("daily", 1'700'000'000);
    EXPECT_EQ(id, "9aa66f6f94f23cb0ff0537cebba2e3814bb4c280218bcbb3a87086b596111e58");
    EXPECT_EQ(id, taskId::sha256Hex("mt:sched:daily:1700000000"));
    EXPECT_EQ(id, taskId::forScheduledRun("daily", 1'700'000'000));
    EXPECT_NE(id, taskId::forScheduledRun("daily", 1'700'000'001));
    EXPECT_EQ(taskId::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
