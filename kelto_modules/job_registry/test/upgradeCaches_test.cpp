// Tests of the versions and package caches against a fake repository: lookups, downloads,
// refusals, retries and busy slots.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <tempDir.hpp>

#include "upgrade/kpkCache.hpp"
#include "upgrade/versionsCache.hpp"

namespace job_registry::upgrade
{
namespace
{
// Both digests are of the three bytes "abc", the body the tests serve whenever a package should
// verify.
constexpr const char* ABC_SHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A repository whose answers the test sets per URL; downloads write the body they are given.
class FakeRepository : public IKpkRepository
{
public:
    void requestStop() override {}

    // Counts each call, including those that fail, so a test can tell a cached answer from a new
    // fetch. A URL without an entry answers 404 and leaves the body untouched.
    TransferResult fetchVersions(const std::string& url, std::string& body) override
    {
        std::lock_guard lock(m_mutex);
        ++versionFetches;
        const auto found = versions.find(url);
        if (found == versions.end())
        {
            return {false, 404, false, false};
        }
        body = found->second;
        return {true, 200, false, false};
    }

    // Plays one download according to the switches below. A queued failure returns 503 at once,
    // before the delay and without touching the path. In the results, the third value marks a
    // stopped transfer and the fourth one that was too large.
    TransferResult download(const std::string& url, const std::string& path, const StopToken& stop) override
    {
        std::string body;
        {
            std::lock_guard lock(m_mutex);
            ++downloads;
            if (failuresLeft > 0)
            {
                --failuresLeft;
                return {false, 503, false, false};
            }
            // A URL with no package set yields an empty body, which is then written and reported
            // as a successful download.
            body = packages[url];
        }
        // The sleep is outside the lock. Held inside, it would make parallel downloads wait for
        // each other, and the test with two slots would no longer overlap them.
        std::this_thread::sleep_for(delay);
        if (stopDuring)
        {
            // Leaves half of the body on disk before raising the stop, so the cache itself has to
            // clear away a partial file.
            std::ofstream(path) << body.substr(0, body.size() / 2);
            stopDuring->requestStop();
            return {false, -1, true, false};
        }
        if (stop.stopRequested())
        {
            return {false, -1, true, false};
        }
        if (tooLarge)
        {
            std::ofstream(path) << body;
            // In this case the fake removes its own file before reporting the size refusal.
            std::filesystem::remove(path);
            return {false, 0, false, true};
        }
        std::ofstream(path, std::ios::binary) << body;
        return {true, 200, false, false};
    }

    std::mutex m_mutex;
    std::map<std::string, std::string> versions;
    std::map<std::string, std::string> packages;
    int versionFetches {0};
    int downloads {0};
    int failuresLeft {0};
    bool tooLarge {false};
    // Not owned: the token belongs to the test, which sets this back to null before the token goes
    // away.
    StopToken* stopDuring {nullptr};
    std::chrono::milliseconds delay {0};
};

TEST(VersionsFile, LinesAndLookups)
{
    const std::string d(40, 'a');
    // Four of the lines survive. A carriage return, a double space, a missing "v" and a missing
    // final newline are tolerated. The comment, the blank line, the line with a third field and
    // the one with a malformed digest are dropped, and so is the second v4.9.0, because the first
    // listing of a version wins.
    const auto entries = parseVersionsFile("v4.9.0 " + d + "\r\n4.8.2 " + std::string(40, 'B') + "\n# note\nv4.6.0  " + d
                                           + "\nv4.5.0 " + d + " x\n\nv4.9.0 " + std::string(40, 'c') + "\nv4.4.0 xyz\nv4.3.0 " + d);
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[0].sha1, d);
    EXPECT_EQ(entries[1].sha1, std::string(40, 'B'));
    EXPECT_EQ(entries[3].version, "v4.3.0");
    EXPECT_EQ(findSha1(entries, "v4.9.0"), d);
    // The file lists this version as "4.8.2", so the lookup matches with or without the leading
    // "v". The digest comes back in the case it was written in.
    EXPECT_EQ(findSha1(entries, "v4.8.2"), std::string(40, 'B'));
    EXPECT_FALSE(findSha1(entries, "v4.9.1"));
    EXPECT_TRUE(parseVersionsFile("").empty());
}

TEST(VersionsCacheTest, TimeToLiveAndFailures)
{
    FakeRepository repository;
    repository.versions["u"] = "v5.0.0 " + std::string(ABC_SHA1);
    std::int64_t now = portald::common::nsOfSeconds(3600);
    // The clock reads the local variable, so the test moves time by assigning to it and needs no
    // waiting.
    VersionsCache cache(repository, 300, [&] { return now; });
    EXPECT_EQ(cache.get("u").entries.size(), 1U);
    EXPECT_EQ(cache.get("u").error, UpgradeError::Success);
    EXPECT_EQ(cache.fetchCount(), 1U);
    EXPECT_EQ(cache.hitCount(), 1U);

    // One second past the 300 seconds of life. The old entries are not served when the new fetch
    // fails; the caller gets the error.
    now += portald::common::nsOfSeconds(301);
    repository.versions.erase("u");
    EXPECT_EQ(cache.get("u").error, UpgradeError::RepositoryUnreachable);
    // A successful transfer without a single usable line counts as unreachable too. The clock has
    // not moved since the failure before it, so the third fetch shows that the failure was not
    // kept.
    repository.versions["u"] = "# nothing usable";
    EXPECT_EQ(cache.get("u").error, UpgradeError::RepositoryUnreachable);
    EXPECT_EQ(cache.fetchCount(), 3U);

    // With a time to live of 0, two calls at the same instant each go to the repository.
    VersionsCache uncached(repository, 0, [&] { return now; });
    uncached.get("u");
    uncached.get("u");
    EXPECT_EQ(uncached.fetchCount(), 2U);
}

class KpkCacheTest : public ::testing::Test
{
protected:
    KpkCache cache(std::int32_t attempts = 3, std::int32_t concurrent = 2)
    {
        return KpkCache(m_repository, {m_dir.path().string(), attempts, 10, concurrent});
    }

    KpkCache::Request request(const std::string& name, const std::string& digest) const
    {
        return {"https://repo/" + name, name, digest, std::chrono::steady_clock::now() + std::chrono::seconds(10)};
    }

    // Searches below the package directory as well, so a file left in staging would show up.
    // Directories themselves are not listed. The names are sorted because the iteration order is
    // unspecified.
    std::vector<std::string> filesLeft() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.path()))
        {
            if (entry.is_regular_file())
            {
                names.push_back(std::filesystem::relative(entry.path(), m_dir.path()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    FakeRepository m_repository;
    StopToken m_stop;
};

TEST_F(KpkCacheTest, DownloadsOnceAndAnswersFromTheMemo)
{
    m_repository.packages["https://repo/a.kpk"] = "abc";
    auto packages = cache();
    std::string sha1;
    EXPECT_EQ(packages.ensure(request("a.kpk", ABC_SHA1), m_stop, &sha1), UpgradeError::Success);
    EXPECT_EQ(sha1, ABC_SHA1);
    // The prefix of 40 digits is the whole SHA-1 in a new string, so the digest is compared by
    // value. The memo answers, and the download count stays at 1.
    EXPECT_EQ(packages.ensure(request("a.kpk", std::string(ABC_SHA1).substr(0, 40)), m_stop), UpgradeError::Success);
    EXPECT_EQ(m_repository.downloads, 1);
    EXPECT_EQ(packages.memoHitCount(), 1U);
    EXPECT_EQ(filesLeft(), (std::vector<std::string> {"a.kpk"}));
    // Users other than the owner must be able to read the finished package.
    EXPECT_EQ(std::filesystem::status(m_dir.path() / "a.kpk").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);

    // A SHA-256 listing verifies the same file, and the SHA-1 handed back is still the file's SHA-1.
    sha1.clear();
    EXPECT_EQ(packages.ensure(request("a.kpk", ABC_SHA256), m_stop, &sha1), UpgradeError::Success);
    EXPECT_EQ(sha1, ABC_SHA1);

    // A same-size replacement is hashed again, found wrong and fetched again.
    std::filesystem::remove(m_dir.path() / "a.kpk");
    // Both "abc" and "xyz" are three bytes long, so a memo that compared sizes alone would accept
    // the replacement.
    std::ofstream(m_dir.path() / "a.kpk") << "xyz";
    EXPECT_EQ(packages.ensure(request("a.kpk", ABC_SHA1), m_stop), UpgradeError::Success);
    EXPECT_EQ(m_repository.downloads, 2);
}

TEST_F(KpkCacheTest, RefusalsLeaveNothingBehind)
{
    auto packages = cache();
    m_repository.packages["https://repo/t.kpk"] = "tampered";
    EXPECT_EQ(packages.ensure(request("t.kpk", ABC_SHA1), m_stop), UpgradeError::Sha1Mismatch);
    // Three attempts are allowed, but a wrong digest ends the request after one download. The size
    // refusal below is not retried either.
    EXPECT_EQ(m_repository.downloads, 1);
    // A digest of neither length never matches.
    EXPECT_EQ(packages.ensure(request("t.kpk", "abcd"), m_stop), UpgradeError::Sha1Mismatch);

    m_repository.tooLarge = true;
    m_repository.downloads = 0;
    EXPECT_EQ(packages.ensure(request("t.kpk", ABC_SHA1), m_stop), UpgradeError::PackageTooLarge);
    EXPECT_EQ(m_repository.downloads, 1);
    m_repository.tooLarge = false;

    // A separate token, since the fixture's m_stop has to stay unraised for the calls that follow.
    StopToken stopped;
    m_repository.stopDuring = &stopped;
    EXPECT_EQ(packages.ensure(request("t.kpk", ABC_SHA1), stopped), UpgradeError::CommunicationError);
    m_repository.stopDuring = nullptr;
    // Checked after the mismatch, the size refusal and the half-written transfer, so it covers
    // what each of them could have left in the directory or its staging area.
    EXPECT_TRUE(filesLeft().empty());

    // A name that climbs out of the directory, contains a separator or is ".." itself is answered
    // as a missing package.
    for (const char* name : {"../x.kpk", "a/b.kpk", ".."})
    {
        EXPECT_EQ(packages.ensure(request(name, ABC_SHA1), m_stop), UpgradeError::PackageFileMissing) << name;
    }
}

TEST_F(KpkCacheTest, RetriesAndAttempts)
{
    m_repository.packages["https://repo/r.kpk"] = "abc";
    // Two failures and one success use up exactly the three attempts allowed.
    m_repository.failuresLeft = 2;
    auto patient = cache(3);
    EXPECT_EQ(patient.ensure(request("r.kpk", ABC_SHA1), m_stop), UpgradeError::Success);
    EXPECT_EQ(m_repository.downloads, 3);

    // The verified file has to go, or the next request could be answered from disk without a
    // download.
    std::filesystem::remove(m_dir.path() / "r.kpk");
    m_repository.failuresLeft = 1;
    m_repository.downloads = 0;
    // An attempt count of 0 still makes one try, and the single queued failure uses it up.
    auto once = cache(0);
    EXPECT_EQ(once.ensure(request("r.kpk", ABC_SHA1), m_stop), UpgradeError::PackageFileMissing);
    EXPECT_EQ(m_repository.downloads, 1);
    EXPECT_TRUE(filesLeft().empty());

    std::filesystem::remove_all(m_dir.path() / ".staging");
    // A plain file takes the place of the staging directory, so staging cannot work. The request
    // must return an error and not throw. No download failures are queued any more, so the result
    // comes from staging alone.
    std::ofstream(m_dir.path() / ".staging") << "not a directory";
    EXPECT_EQ(once.ensure(request("r.kpk", ABC_SHA1), m_stop), UpgradeError::PackageFileMissing);
}

TEST_F(KpkCacheTest, TwoNamesWithOneDigestFetchedAtOnceBothVerify)
{
    m_repository.packages["https://repo/one.kpk"] = "abc";
    m_repository.packages["https://repo/two.kpk"] = "abc";
    // The delay keeps both downloads in flight together in the two slots. They share a digest, so
    // temporary files named by digest alone would collide; both packages must verify and nothing
    // else may remain.
    m_repository.delay = std::chrono::milliseconds(100);
    auto packages = cache(1, 2);
    auto first = std::async(std::launch::async, [&] { return packages.ensure(request("one.kpk", ABC_SHA1), m_stop); });
    auto second = std::async(std::launch::async, [&] { return packages.ensure(request("two.kpk", ABC_SHA1), m_stop); });
    EXPECT_EQ(first.get(), UpgradeError::Success);
    EXPECT_EQ(second.get(), UpgradeError::Success);
    EXPECT_EQ(filesLeft(), (std::vector<std::string> {"one.kpk", "two.kpk"}));
}

TEST_F(KpkCacheTest, BusySlotsEndAtTheDeadlineOrStop)
{
    m_repository.packages["https://repo/slow.kpk"] = "abc";
    // The holder occupies the only slot for 400 ms, so the requests below find it taken.
    m_repository.delay = std::chrono::milliseconds(400);
    auto packages = cache(1, 1);
    auto holder = std::async(std::launch::async, [&] { return packages.ensure(request("slow.kpk", ABC_SHA1), m_stop); });
    while (m_repository.downloads == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto late = request("other.kpk", ABC_SHA1);
    // The deadline has already passed, so the request gives up waiting for the slot and reports
    // the repository as unreachable.
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(packages.ensure(late, m_stop), UpgradeError::RepositoryUnreachable);
    StopToken stopped;
    // This request still has ten seconds left, so it is the raised token that ends the wait, with
    // a different error from the deadline's.
    stopped.requestStop();
    EXPECT_EQ(packages.ensure(request("other.kpk", ABC_SHA1), stopped), UpgradeError::CommunicationError);
    EXPECT_EQ(holder.get(), UpgradeError::Success);

    std::string sha1;
    // Checks a file already on disk without a listed digest and hands back its SHA-1. An absent
    // file is an error, not a reason to download.
    EXPECT_EQ(packages.verifyLocal("slow.kpk", sha1), UpgradeError::Success);
    EXPECT_EQ(sha1, ABC_SHA1);
    EXPECT_EQ(packages.verifyLocal("absent.kpk", sha1), UpgradeError::PackageFileMissing);
}

} // namespace
} // namespace job_registry::upgrade
