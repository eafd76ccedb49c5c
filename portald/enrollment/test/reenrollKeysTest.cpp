// Tests of ReenrollKeys: bearers judged against keys the daemon hands out, fetched once per
// agent at a time, fetched again when a key is old, a fetch failed a while ago or a key refuses
// a bearer (bounded), the key before a rotation kept for a bearer's window, and requests waiting
// for a key.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <portald/enrollment/reenrollKeys.hpp>
#include <portald/testsupport/agentToken.hpp>
#include <text/hex.hpp>

using namespace portald::enrollment;
using Judgement = ReenrollJudgement;

namespace
{
// A fetched key's window starts at the wall clock's now.
const std::int64_t kNow = portald::common::epochSeconds(portald::common::systemNow());
const std::string kSecret(32, '\x11');
const std::string kRotated(32, '\x22');

class ReenrollKeysTest : public ::testing::Test
{
protected:
    std::shared_ptr<ReenrollKeys> m_keys = std::make_shared<ReenrollKeys>(
        [this](const std::string& agentId, std::function<void(FetchedKey)> done)
        {
            m_asked.push_back(agentId);
            m_pending.push_back(std::move(done));
        },
        jwt_profile::v1::TimePolicy {60, 30}, [this] { return m_steadyNs; });

    static jwt_profile::v1::SecureBytes keyOf(const std::string& secret)
    {
        const std::string key = portald::testsupport::reenrollmentKey(secret);
        return jwt_profile::v1::SecureBytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    }

    // Answers the oldest fetch not answered yet.
    void answer(FetchedKey::Kind kind, const std::string& secret = kSecret, const std::string& replaced = "")
    {
        ASSERT_FALSE(m_pending.empty());
        auto done = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        FetchedKey fetched;
        fetched.kind = kind;
        if (kind == FetchedKey::Kind::Key)
        {
            fetched.key = keyOf(secret);
            fetched.previous = replaced.empty() ? jwt_profile::v1::SecureBytes() : keyOf(replaced);
        }
        done(std::move(fetched));
    }

    Judgement judge(const std::string& secret, std::int64_t signedAt = kNow, std::int64_t at = kNow,
                    const std::string& agentId = "001")
    {
        return m_keys->judge(agentId, portald::testsupport::reenrollmentToken(agentId, secret, signedAt), at);
    }

    std::int64_t m_steadyNs {1'000'000'000'000};
    std::vector<std::string> m_asked;
    std::vector<std::function<void(FetchedKey)>> m_pending;
};
} // namespace

// An agent's first bearer is not judged and its key is asked for once however many come meanwhile; once the
// key is in, the agent's bearer passes and every other is refused without asking again, until the key is
// older than the daemon's confirmation: then a failing bearer has it fetched again, and is judged by it.
TEST_F(ReenrollKeysTest, KeyFetchedOnceThenJudgesUntilItIsOld)
{
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    EXPECT_EQ(judge(kRotated), Judgement::Unjudged);
    ASSERT_EQ(m_asked, std::vector<std::string> {"001"});
    answer(FetchedKey::Kind::Key);

    struct Case
    {
        const char* what;
        std::string secret;
        std::int64_t signedAt;
        Judgement expected;
    };
    const Case cases[] = {
        {"the agent's own", kSecret, kNow, Judgement::Verified},
        {"signed with another secret", kRotated, kNow, Judgement::Forged},
        {"the agent's, signed too long ago", kSecret, kNow - 600, Judgement::Stale},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(judge(c.secret, c.signedAt), c.expected) << c.what;
    }
    EXPECT_EQ(m_keys->judge("001", "not.a.bearer", kNow), Judgement::Forged);
    EXPECT_EQ(m_asked.size(), 1U);

    m_steadyNs += ReenrollKeys::kConfirmedForNs;
    EXPECT_EQ(judge(kSecret), Judgement::Verified);
    EXPECT_EQ(m_asked.size(), 1U) << "a bearer that passes asks for nothing";
    EXPECT_EQ(judge(kRotated), Judgement::Unjudged);
    EXPECT_EQ(judge(kRotated), Judgement::Unjudged);
    ASSERT_EQ(m_asked.size(), 2U);
    // The agent rotated through another manager: its new bearers pass, and bearers of the key before still do
    // for a bearer's window (a retry of the request whose answer was lost).
    answer(FetchedKey::Kind::Key, kRotated);
    EXPECT_EQ(judge(kRotated), Judgement::Verified);
    EXPECT_EQ(judge(kSecret), Judgement::Verified);
    EXPECT_EQ(judge(kSecret, kNow + 85, kNow + 95), Judgement::Forged);
}

// Fetched after a restart, the key of the secret an answered rotation replaced comes along while the daemon keeps
// that answer: the retry of the rotation, signed with it, is judged by the daemon too, within its window.
TEST_F(ReenrollKeysTest, ReplacedSecretOfAKeptAnswerVerifiesItsRetry)
{
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    answer(FetchedKey::Kind::Key, kRotated, kSecret);
    EXPECT_EQ(judge(kRotated), Judgement::Verified);
    EXPECT_EQ(judge(kSecret), Judgement::Verified);
    EXPECT_EQ(judge(kSecret, kNow + 85, kNow + 95), Judgement::Forged);
    EXPECT_EQ(judge(std::string(32, '\x33')), Judgement::Forged);
}

// An agent without a secret is refused as such until that is old; a failed fetch is not repeated for a second,
// and bearers meanwhile are left unjudged.
TEST_F(ReenrollKeysTest, NoCredentialAndFailedFetches)
{
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    answer(FetchedKey::Kind::NoCredential);
    EXPECT_EQ(judge(kSecret), Judgement::NoCredential);
    m_steadyNs += ReenrollKeys::kConfirmedForNs;
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    ASSERT_EQ(m_asked.size(), 2U);

    answer(FetchedKey::Kind::Unavailable);
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    EXPECT_EQ(m_asked.size(), 2U);
    m_steadyNs += ReenrollKeys::kRetryAfterFailureNs;
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    EXPECT_EQ(m_asked.size(), 3U);
    answer(FetchedKey::Kind::Key);
    EXPECT_EQ(judge(kSecret), Judgement::Verified);
}

// The secret an answer gives the agent replaces its key at once; the key before verifies only bearers inside
// their window.
TEST_F(ReenrollKeysTest, LearnedSecretReplacesTheKey)
{
    m_keys->learn("001", base::utils::hexOf(kSecret), kNow);
    EXPECT_EQ(judge(kSecret), Judgement::Verified);
    m_keys->learn("001", base::utils::hexOf(kRotated), kNow);
    EXPECT_EQ(judge(kRotated), Judgement::Verified);
    EXPECT_EQ(judge(kSecret, kNow, kNow + 60), Judgement::Verified);
    EXPECT_EQ(judge(kSecret, kNow + 85, kNow + 91), Judgement::Forged);
    // A fetch the database answers before it has taken the rotation brings the key before back: kept out.
    m_steadyNs += ReenrollKeys::kConfirmedForNs;
    EXPECT_EQ(judge(std::string(32, '\x33')), Judgement::Unjudged);
    answer(FetchedKey::Kind::Key, kSecret);
    EXPECT_EQ(judge(kRotated, kNow + 95, kNow + 95), Judgement::Verified);
    m_keys->learn("002", "not hex", kNow);
    EXPECT_EQ(judge(kSecret, kNow, kNow, "002"), Judgement::Unjudged);
    EXPECT_TRUE(m_asked == (std::vector<std::string> {"001", "002"}));
}

// The agent's secret changes at the daemon (through auth.sock, not through an answer here) while its key is
// confirmed: a bearer of the new secret has the key asked for again, unless it was confirmed less than a second
// ago, and passes once it is in. Forged bearers have it asked for at most once a second per agent and
// kRechecksPerSecond times a second in all; the others are refused by the key held.
TEST_F(ReenrollKeysTest, KeyChangedAtTheDaemonIsAskedForWithinBounds)
{
    struct Case
    {
        const char* what;
        bool learned; // else fetched
        FetchedKey::Kind before;
    };
    const Case cases[] = {
        {"a secret an answer here gave", true, FetchedKey::Kind::Key},
        {"a fetched key", false, FetchedKey::Kind::Key},
        {"an agent that had no secret", false, FetchedKey::Kind::NoCredential},
    };
    int agent = 201;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(agent++);
        if (c.learned)
        {
            m_keys->learn(id, base::utils::hexOf(kSecret), kNow);
        }
        else
        {
            EXPECT_EQ(judge(kSecret, kNow, kNow, id), Judgement::Unjudged);
            answer(c.before);
        }
        const std::size_t asked = m_asked.size();
        EXPECT_EQ(judge(kRotated, kNow, kNow, id),
                  c.before == FetchedKey::Kind::Key ? Judgement::Forged : Judgement::NoCredential)
            << "confirmed a moment ago";
        m_steadyNs += ReenrollKeys::kRecheckAfterNs;
        EXPECT_EQ(judge(kRotated, kNow, kNow, id), Judgement::Unjudged);
        EXPECT_EQ(judge(kRotated, kNow, kNow, id), Judgement::Unjudged) << "waits for the same answer";
        ASSERT_EQ(m_asked.size(), asked + 1);
        answer(FetchedKey::Kind::Key, kRotated);
        EXPECT_EQ(judge(kRotated, kNow, kNow, id), Judgement::Verified);
    }

    // One agent's forger: one question a second.
    const std::string forged(32, '\x44');
    std::size_t asked = m_asked.size();
    EXPECT_EQ(judge(forged, kNow, kNow, "201"), Judgement::Unjudged);
    answer(FetchedKey::Kind::Key, kRotated);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(judge(forged, kNow, kNow, "201"), Judgement::Forged);
    }
    EXPECT_EQ(m_asked.size(), asked + 1);
    m_steadyNs += ReenrollKeys::kRecheckAfterNs;
    EXPECT_EQ(judge(forged, kNow, kNow, "201"), Judgement::Unjudged);
    answer(FetchedKey::Kind::Key, kRotated);
    EXPECT_EQ(m_asked.size(), asked + 2);

    // Forged bearers of many agents: no more questions than the bucket holds, then as it fills again.
    for (int i = 100; i < 200; ++i)
    {
        m_keys->learn(std::to_string(i), base::utils::hexOf(kSecret), kNow);
    }
    m_steadyNs += ReenrollKeys::kRecheckAfterNs;
    asked = m_asked.size();
    int unjudged = 0;
    for (int i = 100; i < 200; ++i)
    {
        unjudged += judge(forged, kNow, kNow, std::to_string(i)) == Judgement::Unjudged ? 1 : 0;
    }
    EXPECT_EQ(unjudged, static_cast<int>(ReenrollKeys::kRechecksPerSecond));
    while (!m_pending.empty())
    {
        answer(FetchedKey::Kind::Key);
    }
    m_steadyNs += ReenrollKeys::kRecheckAfterNs / 2;
    for (int i = 100; i < 200; ++i)
    {
        unjudged += judge(forged, kNow, kNow, std::to_string(i)) == Judgement::Unjudged ? 1 : 0;
    }
    EXPECT_EQ(unjudged, static_cast<int>(ReenrollKeys::kRechecksPerSecond * 3 / 2));
    EXPECT_EQ(m_asked.size(), asked + unjudged);
}

// A request waits for its agent's key while it is asked for, and not otherwise: when the key is known, or when
// as many agents' keys as are fetched at once are under way and as many again as are queued.
TEST_F(ReenrollKeysTest, RequestsWaitOnlyForAKeyAskedFor)
{
    int ran = 0;
    EXPECT_EQ(judge(kSecret), Judgement::Unjudged);
    m_keys->whenKnown("001", [&] { ++ran; });
    m_keys->whenKnown("001", [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    answer(FetchedKey::Kind::Key);
    EXPECT_EQ(ran, 2);
    m_keys->whenKnown("001", [&] { ++ran; });
    EXPECT_EQ(ran, 3) << "a known key is not waited for";

    const std::size_t asked = ReenrollKeys::kMaxFetching + ReenrollKeys::kMaxQueued;
    for (std::size_t i = 0; i < asked; ++i)
    {
        EXPECT_EQ(judge(kSecret, kNow, kNow, std::to_string(100 + i)), Judgement::Unjudged);
    }
    EXPECT_EQ(m_asked.size(), 1 + ReenrollKeys::kMaxFetching);
    const std::string queued = std::to_string(100 + asked - 1);
    m_keys->whenKnown(queued, [&] { ++ran; });
    EXPECT_EQ(judge(kSecret, kNow, kNow, "9000"), Judgement::Unjudged);
    m_keys->whenKnown("9000", [&] { ++ran; });
    EXPECT_EQ(ran, 4) << "no fetch could be asked for it";
    // Each answer starts the next queued fetch.
    answer(FetchedKey::Kind::Key);
    EXPECT_EQ(m_asked.size(), 2 + ReenrollKeys::kMaxFetching);
    while (!m_pending.empty())
    {
        answer(FetchedKey::Kind::NoCredential);
    }
    EXPECT_EQ(m_asked.size(), 1 + asked);
    EXPECT_EQ(ran, 5);
    EXPECT_EQ(judge(kSecret, kNow, kNow, queued), Judgement::NoCredential);
}
