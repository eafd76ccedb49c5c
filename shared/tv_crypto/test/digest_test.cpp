// Tests of the MD5, SHA-1 and SHA-256 calls against published vectors and a reference
// tool: texts, running digests, whole files, prefixes, unreadable files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <tv_crypto/md5_op.h>
#include <tv_crypto/sha1_op.h>
#include <tv_crypto/sha256_op.h>

namespace
{
struct Vector
{
    std::string text;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// Published test vectors.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
     "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
};

// Reference digest of a file prefix from python3's hashlib.
std::string reference(const std::string& algorithm, const std::string& path, long long count = -1)
{
    // The path goes into the shell command in single quotes, so it must not contain one itself. A
    // negative count hashes the whole file, any other count that many bytes from the start.
    const std::string command = "python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); n=int(sys.argv[2]); "
                                "print(hashlib." +
                                algorithm + "(d if n < 0 else d[:n]).hexdigest())\" '" + path + "' " +
                                std::to_string(count);
    FILE* pipe = popen(command.c_str(), "r");
    char line[130] = "";
    if (pipe == nullptr || fgets(line, sizeof(line), pipe) == nullptr)
    {
        // This marks the test as failed but does not leave the function, so the pipe is still
        // closed and the caller compares against an empty string.
        ADD_FAILURE() << "python3 failed";
    }
    if (pipe)
    {
        pclose(pipe);
    }
    std::string out(line);
    // Cuts the newline that print adds. Without one, find returns npos and substr keeps the whole
    // text.
    return out.substr(0, out.find('\n'));
}
} // namespace

TEST(DigestTest, TextsMatchPublishedVectors)
{
    for (const Vector& v : kVectors)
    {
        SCOPED_TRACE(v.text);
        os_md5 md5;
        os_sha1 sha1;
        os_sha256 sha256;
        // The first call finds the length itself, the second is told it; both must agree, also for
        // the empty text.
        ASSERT_EQ(TV_MD5_Str(v.text.c_str(), -1, md5), 0);
        EXPECT_STREQ(md5, v.md5);
        ASSERT_EQ(TV_MD5_Str(v.text.c_str(), static_cast<long>(v.text.size()), md5), 0);
        EXPECT_STREQ(md5, v.md5);
        ASSERT_EQ(TV_SHA1_Str(v.text.c_str(), -1, sha1), 0);
        EXPECT_STREQ(sha1, v.sha1);
        ASSERT_EQ(TV_SHA1_Buffer(v.text.data(), v.text.size(), sha1), 0);
        EXPECT_STREQ(sha1, v.sha1);
        TV_SHA256_String(v.text.c_str(), sha256);
        EXPECT_STREQ(sha256, v.sha256);
    }
    os_md5 md5;
    // The length ends the input before "def", so the result is the vector for "abc".
    ASSERT_EQ(TV_MD5_Str("abcdef", 3, md5), 0);
    EXPECT_STREQ(md5, kVectors[1].md5);
}

TEST(DigestTest, Sha1OfStringsIsTheDigestOfTheirConcatenation)
{
    os_sha1 parts;
    os_sha1 whole;
    ASSERT_EQ(TV_SHA1_Strings(parts, "001", "web", "0123456789abcdef", nullptr), 0);
    ASSERT_EQ(TV_SHA1_Str("001web0123456789abcdef", -1, whole), 0);
    EXPECT_STREQ(parts, whole);
    // A list that ends at once hashes nothing and gives the digest of the empty string.
    ASSERT_EQ(TV_SHA1_Strings(parts, nullptr), 0);
    EXPECT_STREQ(parts, kVectors[0].sha1);
}

TEST(DigestTest, Sha256SizedTruncates)
{
    char out[130];
    // The filler shows where writing stops: a missing terminator would leave x characters in the
    // result.
    memset(out, 'x', sizeof(out));
    TV_SHA256_String_sized("abc", out, 32);
    EXPECT_EQ(std::string(out), std::string(kVectors[1].sha256).substr(0, 32));
    memset(out, 'x', sizeof(out));
    // 128 asks for more characters than a SHA-256 has. The output stops at 64, with the terminator
    // at index 64, so index 65 still holds the filler.
    TV_SHA256_String_sized("abc", out, 128);
    EXPECT_STREQ(out, kVectors[1].sha256);
    EXPECT_EQ(out[65], 'x');
}

TEST(DigestTest, RunningSha1StaysOpen)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    os_sha1 out;
    // Asking for a digest after "a" must not close the context; the "bc" added next has to count,
    // or the result would not be that of "abc".
    TV_SHA1_UpdateStr(ctx, out, "a");
    TV_SHA1_Update(ctx, "bc", 2);
    // Null data is ignored even with a length of 5.
    TV_SHA1_Update(ctx, nullptr, 5);
    TV_SHA1_UpdateStr(ctx, out, nullptr);
    EXPECT_STREQ(out, kVectors[1].sha1);
    // With a null output the text is only added. The digest is read by the next call, over "abcd".
    TV_SHA1_UpdateStr(ctx, nullptr, "d");
    TV_SHA1_UpdateStr(ctx, out, nullptr);
    os_sha1 abcd;
    TV_SHA1_Str("abcd", -1, abcd);
    EXPECT_STREQ(out, abcd);
    EVP_MD_CTX_free(ctx);
}

class FileDigestTest : public ::testing::Test
{
protected:
    std::filesystem::path m_dir;
    std::string m_file;
    EVP_MD_CTX* m_ctx = nullptr;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/tv_crypto_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_file = (m_dir / "shared.conf").string();
        // Crosses the 1024- and 2048-byte read segments.
        std::ofstream out(m_file, std::ios::binary);
        // The values run 0, 7, 14 and wrap at 256, so i = 37 gives 3. As 7 and 256 share no
        // factor, every byte value occurs, zero and newline included. The 5000 bytes are two full
        // 2048-byte reads and a rest of 904.
        for (int i = 0; i < 5000; ++i)
        {
            out.put(static_cast<char>(i * 7 % 256));
        }
        m_ctx = EVP_MD_CTX_new();
    }

    void TearDown() override
    {
        // googletest runs this even when SetUp stopped at a failed assertion; OpenSSL accepts the
        // null context that is then left.
        EVP_MD_CTX_free(m_ctx);
        std::filesystem::remove_all(m_dir);
    }
};

TEST_F(FileDigestTest, WholeFilesMatchReference)
{
    os_md5 md5;
    os_sha1 sha1;
    os_sha256 sha256;
    // Mode 0 opens the file as binary and mode 1 as text. POSIX makes no difference between them,
    // so both must match the same reference.
    for (int mode : {0, 1})
    {
        ASSERT_EQ(TV_MD5_File(m_file.c_str(), md5, mode), 0);
        EXPECT_EQ(md5, reference("md5", m_file));
        ASSERT_EQ(TV_SHA1_File(m_file.c_str(), sha1, mode), 0);
        EXPECT_EQ(sha1, reference("sha1", m_file));
        ASSERT_EQ(TV_SHA256_File(m_file.c_str(), sha256, mode), 0);
        EXPECT_EQ(sha256, reference("sha256", m_file));
    }
}

TEST_F(FileDigestTest, UnreadableFilesFailWithEmptyOutput)
{
    const std::string missing = (m_dir / "missing").string();
    // The outputs start with a visible character, so an empty string afterwards can only come from
    // the failed call.
    os_md5 md5 = "x";
    os_sha1 sha1 = "x";
    os_sha256 sha256 = "x";
    EXPECT_EQ(TV_MD5_File(missing.c_str(), md5, 0), -1);
    EXPECT_STREQ(md5, "");
    EXPECT_EQ(TV_SHA1_File(missing.c_str(), sha1, 0), -1);
    EXPECT_STREQ(sha1, "");
    EXPECT_EQ(TV_SHA256_File(missing.c_str(), sha256, 0), -1);
    EXPECT_STREQ(sha256, "");
    // A directory opens but cannot be read: no digest of "nothing".
    EXPECT_EQ(TV_SHA1_File(m_dir.c_str(), sha1, 0), -1);
    EXPECT_EQ(TV_SHA1_File_Nbytes(missing.c_str(), &m_ctx, sha1, 0, 10), -1);
}

TEST_F(FileDigestTest, PrefixDigests)
{
    os_sha1 sha1;
    // The counts cover no bytes, one byte, exactly one read segment, and one segment and 952 bytes
    // more. The context is shared by all calls, so this also shows that each call starts it again.
    for (long long count : {0LL, 1LL, 2048LL, 3000LL})
    {
        SCOPED_TRACE(count);
        ASSERT_EQ(TV_SHA1_File_Nbytes(m_file.c_str(), &m_ctx, sha1, 0, count), 0);
        EXPECT_EQ(sha1, reference("sha1", m_file, count));
    }
    // A count beyond the 5000 bytes stops at the end of the file and is no error.
    ASSERT_EQ(TV_SHA1_File_Nbytes(m_file.c_str(), &m_ctx, sha1, 0, 1000000), 0);
    EXPECT_EQ(sha1, reference("sha1", m_file));

    // The context goes on from the file's bytes.
    ASSERT_EQ(TV_SHA1_File_Nbytes(m_file.c_str(), &m_ctx, sha1, 0, 0), 0);
    TV_SHA1_UpdateStr(m_ctx, sha1, "abc");
    EXPECT_STREQ(sha1, kVectors[1].sha1);

    // A null context and a null pointer to the context are refused alike.
    EVP_MD_CTX* none = nullptr;
    EXPECT_EQ(TV_SHA1_File_Nbytes(m_file.c_str(), &none, sha1, 0, 10), -3);
    EXPECT_EQ(TV_SHA1_File_Nbytes(m_file.c_str(), nullptr, sha1, 0, 10), -3);
}

TEST_F(FileDigestTest, InodeCheck)
{
    struct stat st;
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    os_sha1 sha1;
    EXPECT_EQ(TV_SHA1_File_Nbytes_with_fp_check(m_file.c_str(), &m_ctx, sha1, 0, 100, st.st_ino), 0);
    EXPECT_EQ(sha1, reference("sha1", m_file, 100));
    // One more than the real inode number cannot match, so the call must return -2 although the
    // file itself can be read.
    EXPECT_EQ(TV_SHA1_File_Nbytes_with_fp_check(m_file.c_str(), &m_ctx, sha1, 0, 100, st.st_ino + 1), -2);
}
