// Tests of /download requests: parsing, group names, locations, answer bodies, and
// FileByteSource opening only regular files and noticing changes.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <portald/endpoints/downloadResources.hpp>
#include <portald/endpoints/fileByteSource.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>

using namespace portald::endpoints::download;

namespace
{
// Pastes both values into the JSON unescaped, so they must not hold quotes or backslashes.
std::string request(const std::string& type, const std::string& id)
{
    return R"({"resource_type":")" + type + R"(","resource_id":")" + id + R"("})";
}

// Flattens the parse result into one number for the table: -1 for an accepted request, otherwise
// the numeric value of the RequestError.
int outcomeOf(std::string_view body)
{
    const auto parsed = parseRequest(body);
    return std::holds_alternative<RequestError>(parsed) ? static_cast<int>(std::get<RequestError>(parsed)) : -1;
}

// Rewrites an existing file in place, keeping its inode. A test that needs a new file under an old
// name has to write elsewhere and rename.
void write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Reads until the source returns 0. A read may give less than was asked, so just the bytes
// received are appended: 10,000 bytes in pieces of 4,096 need at least three reads before the
// final 0.
std::string drain(FileByteSource& source, std::size_t piece)
{
    std::string all;
    std::string buffer(piece, '\0');
    while (const auto got = source.read(buffer.data(), buffer.size()))
    {
        all.append(buffer.data(), got);
    }
    return all;
}
} // namespace

TEST(DownloadRequest, Parsing)
{
    constexpr int kOk = -1;
    // These three must match the numeric order of the RequestError values, since outcomeOf casts
    // the enum.
    constexpr int kFormat = 0;
    constexpr int kType = 1;
    constexpr int kId = 2;
    // A leading byte order mark and outer whitespace are accepted, while extra or repeated keys,
    // comments and trailing commas are format errors. "Config" with "a b" is wrong twice and
    // reports the type, so the type is judged before the identifier. "." and ".." are refused but
    // "..." is an ordinary name. A package needs a lowercase .kpk suffix, something before it, and
    // no directory part.
    const struct
    {
        std::string body;
        int outcome;
    } rows[] = {
        {request("config", "default"), kOk},
        {"\xEF\xBB\xBF" + request("kpk", "agent_4.9.0-1.kpk"), kOk},
        {" " + request("config", "a,b") + "\n", kOk},
        {"", kFormat},
        {R"({"resource_type":"config","resource_id":"default","x":1})", kFormat},
        {R"({"resource_type":"config","resource_type":"config"})", kFormat},
        {R"({"resource_type":1,"resource_id":"default"})", kFormat},
        {R"({"resource_type":"config","resource_id":1})", kFormat},
        {request("config", "default") + " x", kFormat},
        {R"({"resource_type":"config","resource_id":"default",})", kFormat},
        {"/*c*/" + request("config", "default"), kFormat},
        {"[1,2]", kFormat},
        {request("Config", "a b"), kType},
        {request("config", "."), kId},
        {request("config", ".."), kId},
        {request("config", "..."), kOk},
        {request("config", "a/b"), kId},
        {request("config", "a b"), kId},
        {request("config", "a,,b"), kId},
        {request("config", "a,"), kId},
        {request("config", ",a"), kId},
        {request("config", std::string(4097, 'a')), kFormat}, // over the body cap too
        {request("kpk", "x.kpk"), kOk},
        {request("kpk", ".kpk"), kId},
        {request("kpk", "x.KPK"), kId},
        {request("kpk", "x.kpk.tmp"), kId},
        {request("kpk", "sub/x.kpk"), kId},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(outcomeOf(row.body), row.outcome) << row.body.substr(0, 120);
    }
    EXPECT_TRUE(isValidGroupName("\\_-.Az09"));
    // A mixed string shows that at least one of these characters is refused; GroupNameTable tries
    // several of them one by one.
    EXPECT_FALSE(isValidGroupName("!()+:;=@"));
    // One character over the longest accepted name, which is 255.
    EXPECT_FALSE(isValidGroupName(std::string(256, 'a')));
    EXPECT_FALSE(isValidGroupName("\xC3\xA9"));
    // Builds a selector of exactly 4096 characters out of names well below the limit for a single
    // name, so that the total length is what gets tested.
    std::string selector(200, 'a');
    for (int i = 0; i < 19; ++i)
    {
        selector += "," + std::string(200, 'b');
    }
    // The size is read before the append: 200 + 19 * 201 = 4019, so 4096 - 4019 - 1 leaves 76
    // characters after the comma.
    selector += "," + std::string(4096 - selector.size() - 1, 'c');
    ASSERT_EQ(selector.size(), 4096U);
    EXPECT_TRUE(isValidGroupSelector(selector));
    // The last name grows to just 77 characters, so the total length is what refuses it.
    EXPECT_FALSE(isValidGroupSelector(selector + "c"));
    // Deep nesting is refused without recursion.
    EXPECT_EQ(outcomeOf(std::string(2000, '[') + std::string(2000, ']')), kFormat);
}

TEST(DownloadRequest, GroupNameTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    // Collects one digit per name so that a single comparison covers the table; the position of a
    // differing digit identifies the name.
    std::string answers;
    for (const auto& name : names)
    {
        answers += isValidGroupName(name) ? '1' : '0';
    }
    // The ones stand for "a", the 255-character name and "a\b". "a,b" is refused here although a
    // request for it parses, because the comma separates names in a selector and is not part of
    // one.
    EXPECT_EQ(answers, "0001101000000000000");
}

TEST(DownloadRequest, Locations)
{
    // One directory without a trailing slash, one with it and one empty: the joined paths must get
    // exactly one separator, and none after the empty directory.
    const ResourcePaths paths {"/etc/kelto-manager/shared", "var/multigroups/", ""};
    EXPECT_EQ(locateResource({ResourceKind::config, "default"}, paths), "/etc/kelto-manager/shared/default/merged.mg");
    // The directory name is the first 32 of the 64 hex digits of the SHA-256 of the selector text.
    EXPECT_EQ(multigroupDirName("a,b"), "1eb7c54d52831bbfe8942af0b1c56b74"); // sha256sum of the three bytes
    // A selector with a comma moves from the shared tree to the multigroups tree, under its hashed
    // name.
    EXPECT_EQ(locateResource({ResourceKind::config, "a,b"}, paths),
              "var/multigroups/" + multigroupDirName("a,b") + "/merged.mg");
    EXPECT_EQ(locateResource({ResourceKind::kpk, "x.kpk"}, paths), "x.kpk");
    EXPECT_EQ(multigroupDirName(""), "e3b0c44298fc1c149afbf4c8996fb924");
}

TEST(DownloadResponses, Bodies)
{
    EXPECT_EQ(errorResponseFor(RequestError::invalid_format).body, R"({"error":"Invalid request format","code":400})");
    EXPECT_EQ(errorResponseFor(RequestError::invalid_type).body, R"({"error":"Invalid resource type","code":400})");
    EXPECT_EQ(errorResponseFor(RequestError::invalid_id).body, R"({"error":"Invalid resource identifier","code":400})");
    // Locate errors have their own overload: the request itself was well formed, so these are 404
    // and 500 rather than 400.
    EXPECT_EQ(errorResponseFor(LocateError::not_found).status, 404);
    EXPECT_EQ(errorResponseFor(LocateError::open_failed).body, R"({"error":"Internal server error","code":500})");
    const auto forbidden = forbiddenResponse();
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, R"({"error":"Forbidden","code":403})");
    ASSERT_EQ(forbidden.headers.size(), 1U);
    EXPECT_EQ(forbidden.headers[0].second, "application/json");
}

TEST(FileByteSource, OpensOnlyRegularFilesAndNoticesChanges)
{
    portald::testsupport::TemporaryDirectory dir("kelto-download");
    write(dir / "merged.mg", std::string(10000, 'm'));
    write(dir / "empty", "");
    // The link points at a valid file in the same directory, so being a link is the sole reason
    // for its refusal.
    std::filesystem::create_symlink(dir / "merged.mg", dir / "link");
    std::filesystem::create_directory(dir / "sub");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Each check of errno directly follows the call it belongs to, because a later library call
    // may overwrite the value.
    errno = 0;
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "link"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "sub"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "fifo")); // and does not block
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "missing"));
    EXPECT_EQ(errno, ENOENT);
    // A second name of another file (client.keys, say) is not the tree's own.
    write(dir / "keys", "001 web any key\n");
    // The entry is a regular file inside the tree, but its link count is now 2, which is reported
    // as EMLINK.
    std::filesystem::create_hard_link(dir / "keys", dir / "keys.kpk");
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "keys.kpk"));
    EXPECT_EQ(errno, EMLINK);
    // sub/up leads back to the directory itself, so the path ends at a regular file that opens
    // fine by its direct name. The refusal shows that links in the middle of a path are rejected
    // too.
    std::filesystem::create_directory_symlink(dir.path(), dir / "sub/up");
    EXPECT_FALSE(openSharedFile(dir.path(), dir / "sub/up/merged.mg"));
    EXPECT_EQ(errno, ELOOP);

    auto whole = openSharedFile(dir.path(), dir / "merged.mg");
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)->size(), 10000U);
    EXPECT_EQ(drain(**whole, 4096), std::string(10000, 'm'));

    auto empty = openSharedFile(dir.path(), dir / "empty");
    ASSERT_TRUE(empty);
    char byte;
    // An empty file opens normally, and its first read reports the end instead of an error.
    EXPECT_EQ((*empty)->read(&byte, 1), 0U);

    // Replaced by a rename: the old file streams whole.
    auto renamed = openSharedFile(dir.path(), dir / "merged.mg");
    write(dir / "next", "new");
    std::filesystem::rename(dir / "next", dir / "merged.mg");
    // The source reads from the file it opened, not from the path, so losing its name does not
    // count as a change.
    EXPECT_EQ(drain(**renamed, 4096), std::string(10000, 'm'));

    // Grown in place.
    auto grown = openSharedFile(dir.path(), dir / "merged.mg");
    char buffer[2];
    // merged.mg now holds the three bytes "new", so one byte is left after this read.
    EXPECT_EQ((*grown)->read(buffer, 2), 2U);
    // The temporary stream closes at the end of the statement, so the file is seven bytes long
    // before the next read.
    std::ofstream(dir / "merged.mg", std::ios::app) << "more";
    // The requested byte lies within the original three, yet the read must throw: the stream would
    // otherwise end as if the file were complete.
    EXPECT_THROW(
        {
            try
            {
                (*grown)->read(buffer, 1);
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "the resource grew while it was being streamed");
                // Rethrown so that EXPECT_THROW sees it; the inner catch is there to check the
                // message.
                throw;
            }
        },
        std::runtime_error);

    // Truncated in place.
    auto truncated = openSharedFile(dir.path(), dir / "merged.mg");
    // Cut from seven bytes to one. The byte read next still exists, so a short read alone would
    // not reveal the change.
    ASSERT_EQ(::truncate((dir / "merged.mg").c_str(), 1), 0);
    EXPECT_THROW((*truncated)->read(buffer, 1), std::runtime_error);
}
