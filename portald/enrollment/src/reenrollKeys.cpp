// Judges re-enrollment bearers against the agents' keys: kept from the enrollment
// daemon's answers, fetched from it for an agent not seen yet, fetched again when a
// bearer fails against a key the daemon has not confirmed for a while.
#include <portald/enrollment/reenrollKeys.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

#include <openssl/crypto.h>

#include <agent_constants/agent_constants.h>
#include <jwt_profile/enrollTokenVerifier.hpp>
#include <jwt_profile/hkdf.hpp>
#include <portald/enrollment/enrolldClient.hpp>
#include <text/hex.hpp>

namespace portald::enrollment
{
namespace
{
using jwt_profile::v1::SecureBytes;
using jwt_profile::v1::VerifyError;

// The catch-all turns an exception from the verifier into Malformed, so a bearer that makes it
// throw is refused by judge as Forged instead of unwinding through it. Malformed also ends judge's
// loop over the keys: only BadSignature lets the next key be tried.
VerifyError verify(std::string_view bearer,
                   std::string_view agentId,
                   const SecureBytes& key,
                   const jwt_profile::v1::TimePolicy& policy,
                   std::int64_t nowSeconds)
{
    try
    {
        return jwt_profile::v1::enroll::JwtEnrollTokenVerifier::verifyWithKidImpl(
            bearer, agentId, key, policy, std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds)));
    }
    catch (...)
    {
        return VerifyError::Malformed;
    }
}
// The code the daemon answers for an agent without a re-enrollment secret.
constexpr std::int32_t kNoCredentialCode = 9026;

// Takes the result by reference because it wipes the caller's hex texts in place once they are
// decoded. A kind is set only for a decoded key or the no-credential code; other results,
// including code 0 with a key that does not decode to 32 bytes, keep the kind a default FetchedKey
// has.
FetchedKey fetchedOf(EnrolldResult& result)
{
    FetchedKey fetched;
    unsigned char key[32];
    if (result.code == 0 && base::utils::bytesOfHex(result.key, key))
    {
        fetched.kind = FetchedKey::Kind::Key;
        fetched.key = SecureBytes(key, sizeof(key));
        // The buffer is reused: the current key has already been copied into its own SecureBytes.
        // The previous key is optional, and a text that does not decode leaves it unset without
        // spoiling the current one.
        if (base::utils::bytesOfHex(result.previousKey, key))
        {
            fetched.previous = SecureBytes(key, sizeof(key));
        }
    }
    else if (result.code == kNoCredentialCode)
    {
        fetched.kind = FetchedKey::Kind::NoCredential;
    }
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(result.key.data(), result.key.size());
    OPENSSL_cleanse(result.previousKey.data(), result.previousKey.size());
    return fetched;
}
} // namespace

// The returned function holds the client weakly, so it does not prolong the client's life. When
// the client is gone, done runs before the call returns, on the caller's thread, so callers must
// not hold a lock that done needs.
ReenrollKeys::Fetch reenrollKeyFetch(std::weak_ptr<EnrolldClient> client)
{
    return [client = std::move(client)](const std::string& agentId, std::function<void(FetchedKey)> done)
    {
        const auto held = client.lock();
        if (!held)
        {
            done(FetchedKey {});
            return;
        }
        held->reenrollKey(agentId, [done = std::move(done)](EnrolldResult result) { done(fetchedOf(result)); });
    };
}

ReenrollKeys::ReenrollKeys(Fetch fetch, jwt_profile::v1::TimePolicy policy, common::SteadyClock clock)
    : m_fetch(std::move(fetch))
    , m_policy(policy)
    , m_clock(std::move(clock))
{
}

// Works in three steps: copy the keys under the lock, verify without it, then lock again to decide
// whether a fetch is worthwhile. A bearer that verifies is accepted even against a key whose
// confirmation has aged; age matters only after a failure. Unjudged means that no verdict could be
// given yet.
ReenrollJudgement ReenrollKeys::judge(std::string_view agentId, std::string_view bearer, std::int64_t nowSeconds)
{
    const std::string agent(agentId);
    SecureBytes keys[2];
    bool fresh = false;
    bool begin = false;
    {
        std::lock_guard lock(m_mutex);
        Entry& entry = entryLocked(agent);
        if (entry.confirmed)
        {
            fresh = m_clock() - entry.confirmedNs < kConfirmedForNs;
            keys[0] = entry.key;
            // The replaced key counts up to and including previousUntil, in the caller's
            // wall-clock seconds, while confirmation ages by the steady clock.
            if (entry.previousUntil >= nowSeconds)
            {
                keys[1] = entry.previous;
            }
        }
        else
        {
            begin = askLocked(agent, entry);
        }
    }
    if (!keys[0].empty())
    {
        for (const SecureBytes& key : keys)
        {
            const VerifyError result = key.empty() ? VerifyError::BadSignature
                                                   : verify(bearer, agentId, key, m_policy, nowSeconds);
            // An empty slot counts as BadSignature and is passed over. Any other result is final,
            // so a stale bearer signed with the first key is not tried against the previous one.
            if (result != VerifyError::BadSignature)
            {
                return result == VerifyError::None    ? ReenrollJudgement::Verified
                       : result == VerifyError::Stale ? ReenrollJudgement::Stale
                                                      : ReenrollJudgement::Forged;
            }
        }
    }
    if (!begin)
    {
        std::lock_guard lock(m_mutex);
        // The entry is looked up anew because the lock was released during verification: it may
        // have been erased or changed by a fetch or by learn, and a reference from the first block
        // could dangle.
        Entry& entry = entryLocked(agent);
        // A fetch under way decides the bearer.
        if (fresh && !entry.fetching)
        {
            if (!mayRecheckLocked(entry))
            {
                return keys[0].empty() ? ReenrollJudgement::NoCredential : ReenrollJudgement::Forged;
            }
            begin = askLocked(agent, entry);
            // askLocked also returns false when it has queued the agent, and then entry.fetching
            // is set and the bearer stays Unjudged. Only a plain refusal ends in a verdict from
            // the keys at hand.
            if (!begin && !entry.fetching)
            {
                return keys[0].empty() ? ReenrollJudgement::NoCredential : ReenrollJudgement::Forged;
            }
        }
        else if (!entry.fetching)
        {
            begin = askLocked(agent, entry);
        }
    }
    if (begin)
    {
        // Started after the lock is released, since the fetch may answer at once and fetched takes
        // the same mutex.
        start(agent);
    }
    return ReenrollJudgement::Unjudged;
}

// A token bucket shared by all agents limits how often failing bearers cause a fetch for a key
// that is still fresh. Call it with m_mutex held; a true result has spent one token.
bool ReenrollKeys::mayRecheckLocked(const Entry& entry)
{
    const std::int64_t now = m_clock();
    // A request that waited for a fetch is judged by what it brought, not sent to wait again.
    if (now - entry.confirmedNs < kRecheckAfterNs || (entry.asked && now - entry.askedNs < kRecheckAfterNs))
    {
        return false;
    }
    // On first use, or if the clock reads earlier than the last fill, the fill time is set to now,
    // so the elapsed time below is zero and not negative.
    if (m_rechecksFilledNs == 0 || now < m_rechecksFilledNs)
    {
        m_rechecksFilledNs = now;
    }
    // Refills in proportion to elapsed time, fractions included: half a second adds
    // kRechecksPerSecond / 2. The cap is one second's worth, so a long quiet spell cannot save up
    // a larger burst.
    m_rechecks = std::min<double>(kRechecksPerSecond, m_rechecks + static_cast<double>(now - m_rechecksFilledNs)
                                                                     * kRechecksPerSecond / 1e9);
    m_rechecksFilledNs = now;
    if (m_rechecks < 1)
    {
        return false;
    }
    m_rechecks -= 1;
    return true;
}

// Runs done exactly once from here or from fetched: at once if the key is fresh, no fetch could be
// arranged or too many callers wait, otherwise when the answer arrives. Being called therefore
// does not prove that a key is known.
void ReenrollKeys::whenKnown(const std::string& agentId, std::function<void()> done)
{
    bool begin = false;
    bool queued = false;
    {
        std::lock_guard lock(m_mutex);
        Entry& entry = entryLocked(agentId);
        const bool fresh = entry.confirmed && m_clock() - entry.confirmedNs < kConfirmedForNs;
        if (!fresh && !entry.fetching)
        {
            begin = askLocked(agentId, entry);
        }
        // Tests entry.fetching rather than begin, so callers also join a fetch already running or
        // queued. The waiter is stored before start, so an immediate answer finds it. done is
        // moved only here, which keeps it callable below when not queued.
        if (entry.fetching && m_waiting < kMaxWaiting)
        {
            entry.waiters.push_back(std::move(done));
            ++m_waiting;
            queued = true;
        }
    }
    if (begin)
    {
        start(agentId);
    }
    if (!queued)
    {
        done();
    }
}

// Derives the key from a secret of 32 bytes in hex and adopts it as confirmed, without asking the
// daemon. A text that does not decode, or a failed derivation, leaves the entry as it was; the raw
// secret is wiped either way.
void ReenrollKeys::learn(const std::string& agentId, std::string_view secretHex, std::int64_t nowSeconds)
{
    unsigned char secret[32];
    std::optional<SecureBytes> key;
    if (base::utils::bytesOfHex(secretHex, secret))
    {
        key = jwt_profile::v1::enroll::detail::deriveHkdf(secret, sizeof(secret), KELTO_HKDF_LABEL_REENROLL);
    }
    OPENSSL_cleanse(secret, sizeof(secret));
    if (!key)
    {
        return;
    }
    std::lock_guard lock(m_mutex);
    adoptLocked(entryLocked(agentId), std::move(*key), nowSeconds);
}

ReenrollKeys::Entry& ReenrollKeys::entryLocked(const std::string& agentId)
{
    const auto [found, inserted] = m_entries.try_emplace(agentId);
    if (inserted)
    {
        // A new entry has no key yet, so it is listed for eviction. Its id stays listed after a
        // key arrives and is dropped when its turn comes.
        m_keyless.push_back(agentId);
        forgetKeylessLocked();
    }
    return found->second;
}

// True obliges the caller to call start once the mutex is released, as a fetch slot is already
// counted. False means refused, or queued if entry.fetching has become set; fetched starts queued
// agents later.
bool ReenrollKeys::askLocked(const std::string& agentId, Entry& entry)
{
    if (entry.fetching || (entry.failed && m_clock() - entry.failedNs < kRetryAfterFailureNs)
        || (m_fetching >= kMaxFetching && m_queued.size() >= kMaxQueued))
    {
        return false;
    }
    entry.fetching = true;
    entry.asked = true;
    entry.askedNs = m_clock();
    if (m_fetching >= kMaxFetching)
    {
        m_queued.push_back(agentId);
        return false;
    }
    ++m_fetching;
    return true;
}

void ReenrollKeys::adoptLocked(Entry& entry, SecureBytes key, std::int64_t nowSeconds)
{
    // Keeps the replaced key for bearers signed just before the change: with age 60 and skew 30, a
    // change at second 1000 keeps it through 1090. Learning the same key again leaves the previous
    // one and its deadline alone.
    if (!entry.key.empty() && !entry.key.equals(key))
    {
        entry.previous = std::move(entry.key);
        entry.previousUntil = nowSeconds + m_policy.maxAgeSeconds + m_policy.skewSeconds;
    }
    entry.key = std::move(key);
    entry.confirmed = true;
    entry.confirmedNs = m_clock();
    entry.failed = false;
}

// The callback owns a shared pointer to this object, so it outlives the fetch; the object must
// therefore be held by a shared_ptr. done is passed as a copy, so the handler can still use it
// after a throw and free the slot.
void ReenrollKeys::start(const std::string& agentId)
{
    auto done = [self = shared_from_this(), agentId](FetchedKey answer) { self->fetched(agentId, std::move(answer)); };
    try
    {
        m_fetch(agentId, done);
    }
    catch (...)
    {
        done(FetchedKey {});
    }
}

void ReenrollKeys::fetched(const std::string& agentId, FetchedKey answer)
{
    std::vector<std::function<void()>> waiters;
    std::string next;
    {
        std::lock_guard lock(m_mutex);
        Entry& entry = entryLocked(agentId);
        // Frees the slot before looking at the answer, so every kind of answer, failures included,
        // lets the agent be asked for again.
        entry.fetching = false;
        --m_fetching;
        switch (answer.kind)
        {
            case FetchedKey::Kind::Key:
            {
                // The key a rotation answered here replaced: the database had not taken the rotation yet.
                if (!entry.previous.empty() && entry.previous.equals(answer.key))
                {
                    break;
                }
                const std::int64_t nowSeconds = common::epochSeconds(common::systemNow());
                adoptLocked(entry, std::move(answer.key), nowSeconds);
                // The previous key in the answer takes the place of whichever one adoptLocked has
                // just kept, with the deadline counted from now.
                if (!answer.previous.empty())
                {
                    entry.previous = std::move(answer.previous);
                    entry.previousUntil = nowSeconds + m_policy.maxAgeSeconds + m_policy.skewSeconds;
                }
                break;
            }
            case FetchedKey::Kind::NoCredential:
                entry.key.wipe();
                entry.previous.wipe();
                // Having no secret is a confirmed answer too: judge then reports NoCredential
                // instead of fetching for each bearer.
                entry.confirmed = true;
                entry.confirmedNs = m_clock();
                entry.failed = false;
                m_keyless.push_back(agentId);
                break;
            case FetchedKey::Kind::Unavailable:
                entry.failed = true;
                entry.failedNs = m_clock();
                break;
        }
        // The waiters are taken out before forgetKeylessLocked, which may erase this very entry;
        // entry must not be used after that call.
        waiters.swap(entry.waiters);
        m_waiting -= waiters.size();
        forgetKeylessLocked();
        if (!m_queued.empty())
        {
            next = std::move(m_queued.front());
            m_queued.pop_front();
            // The freed slot passes straight to the next queued agent, whose entry askLocked has
            // already marked as fetching.
            ++m_fetching;
        }
    }
    for (auto& waiter : waiters)
    {
        // Waiters run without the lock, so they may call back into judge or whenKnown.
        waiter();
    }
    if (!next.empty())
    {
        start(next);
    }
}

// Trims the list from its oldest end until it is within kMaxKeyless. The number of turns is fixed
// at the start, because entries being fetched go round to the back and could otherwise keep the
// loop running.
void ReenrollKeys::forgetKeylessLocked()
{
    // Entries in use go to the back: at most kMaxFetching of them hold a key's place.
    for (std::size_t turns = m_keyless.size(); m_keyless.size() > kMaxKeyless && turns > 0; --turns)
    {
        std::string agentId = std::move(m_keyless.front());
        m_keyless.pop_front();
        const auto found = m_entries.find(agentId);
        // The list may hold ids already erased or given a key since; popping them is enough.
        if (found == m_entries.end() || !found->second.key.empty())
        {
            continue;
        }
        if (found->second.fetching)
        {
            m_keyless.push_back(std::move(agentId));
            continue;
        }
        m_entries.erase(found);
    }
}

} // namespace portald::enrollment
