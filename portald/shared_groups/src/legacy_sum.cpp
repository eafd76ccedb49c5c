// The 4.x layout sums the group scan keeps beside each merged sum, so that an agent of
// that series reporting its old sum is not sent the same files again.
#include <portald/shared_groups/legacy_sum.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <text/hex.hpp>
#include <shared/debug_op.h>
#include <tv_crypto/md5_op.h>

namespace
{
// What 4.x agents carried when no ar.conf was staged.
constexpr char kBuiltinArConf[] = "restart-tovek0 - restart-tovek.sh - 0\n"
                                  "restart-tovek0 - restart-tovek.cmd - 0\n"
                                  "restart-kelto0 - restart-tovek.sh - 0\n"
                                  "restart-kelto0 - restart-tovek.cmd - 0\n"
                                  "restart-kelto0 - restart-kelto - 0\n"
                                  "restart-kelto0 - restart-kelto.exe - 0\n";
// The text is hashed byte for byte into the layout sums, so an edit that changes its length stops
// the build here. An edit that keeps 228 bytes passes and still changes every sum made from it.
static_assert(sizeof(kBuiltinArConf) - 1 == 228);

// The ar.conf text in use between scans. refresh_legacy_ar_conf replaces it and
// refresh_legacy_merged_sum reads it; content is a malloc block owned by this record.
struct Staged
{
    char* content = nullptr;
    size_t length = 0;
    char md5[33] = "";
    int result = 2; // no load yet: the first one always logs
    char reason[256] = "";
};
Staged g_staged;

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives an empty pointer when the context cannot be allocated or initialised, so callers test the
// digest before the first update.
Digest newMd5()
{
    Digest digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (digest && EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1)
    {
        digest.reset();
    }
    return digest;
}

// Writes 33 bytes to out: the 16 digest bytes as 32 hexadecimal characters, then the terminator at
// index 32.
bool finish(EVP_MD_CTX* digest, char* out)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest, md, &size) != 1 || size != 16)
    {
        return false;
    }
    base::utils::hexInto(std::span(md, size), out);
    out[2 * size] = '\0';
    return true;
}

// Empty reason: the file was read (or is absent when *absent is set).
std::string readStaged(const char* path, std::string& text, bool* absent)
{
    *absent = false;
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        // A missing file is the one open error that is no fault: it leads to result 0 in
        // legacy_ar_conf_load, any other to a reason and -1.
        if (errno == ENOENT)
        {
            *absent = true;
            return {};
        }
        char reason[256];
        snprintf(reason, sizeof reason, "cannot open it: %s (%d)", strerror(errno), errno);
        return reason;
    }
    std::unique_ptr<FILE, decltype(&fclose)> closer(fp, &fclose);
    // The open stream is examined rather than the path, so the type and size belong to the very
    // file that is read below.
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode))
    {
        return "it is not a regular file";
    }
    if (st.st_size > LEGACY_AR_CONF_MAX)
    {
        char reason[64];
        snprintf(reason, sizeof reason, "it is larger than %d bytes", LEGACY_AR_CONF_MAX);
        return reason;
    }
    text.assign(static_cast<size_t>(st.st_size), '\0');
    // An empty file skips the read and counts as staged with length 0, which differs from an
    // absent one. A read shorter than the size taken above is a failure, so half a file is not
    // hashed.
    if (!text.empty() && fread(text.data(), 1, text.size(), fp) != text.size())
    {
        return "cannot read it";
    }
    return {};
}
} // namespace

// Returns 1 for a staged file, 0 when there is none and -1 when it cannot be used; the last two
// hand out the built-in text. The caller owns *content and must free it; reason stays empty unless
// the result is -1.
int legacy_ar_conf_load(const char* path, char** content, size_t* length, char* md5, char* reason,
                        size_t reason_size)
{
    std::string text;
    bool absent = false;
    const std::string why = readStaged(path, text, &absent);
    int result = 1;
    reason[0] = '\0';
    if (!why.empty() || absent)
    {
        text.assign(kBuiltinArConf, sizeof(kBuiltinArConf) - 1);
        result = absent ? 0 : -1;
        snprintf(reason, reason_size, "%s", why.c_str());
    }
    *content = static_cast<char*>(malloc(text.size() + 1));
    if (*content == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    memcpy(*content, text.data(), text.size());
    (*content)[text.size()] = '\0';
    *length = text.size();
    TV_MD5_Str(*content, static_cast<long>(text.size()), md5);
    return result;
}

// Must run before refresh_legacy_merged_sum, which clears a group's sums while no text is loaded.
void refresh_legacy_ar_conf(const char* shared_dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", shared_dir, SHARED_AR_CONF_NAME);
    char* content = nullptr;
    size_t length = 0;
    char md5[33] = "";
    char reason[256] = "";
    const int result = legacy_ar_conf_load(path, &content, &length, md5, reason, sizeof reason);
    // A file that stays unusable for the same reason is reported once, while an edited staged file
    // is reported again: its result is still 1 but its MD5 differs.
    if (result != g_staged.result || strcmp(md5, g_staged.md5) != 0 || strcmp(reason, g_staged.reason) != 0)
    {
        switch (result)
        {
            case -1:
                mwarn("Cannot use '%s': %s. 4.x agents' shared configuration is compared using the default 4.x "
                      "ar.conf.",
                      path, reason);
                break;
            case 1: minfo("4.x agents' shared configuration is compared using '%s'.", path); break;
            default: mdebug1("4.x agents' shared configuration is compared using the default 4.x ar.conf."); break;
        }
    }
    // The old text is released after the load and the comparison are done; from here the record
    // owns the new block.
    free(g_staged.content);
    g_staged.content = content;
    g_staged.length = length;
    g_staged.result = result;
    memcpy(g_staged.md5, md5, sizeof g_staged.md5);
    snprintf(g_staged.reason, sizeof g_staged.reason, "%s", reason);
}

// One pass over the merged file feeds two digests: the plain one gets the bytes as they are, the
// layout one gets the same bytes with an ar.conf entry put in after the first line. With the
// 228-byte text and a file opening with the line #web, the layout digest sees #web, then the line
// !228 ar.conf, the 228 bytes and the rest of the file.
int legacy_merged_sum_compute(const char* path, const char* ar_conf, size_t ar_length, char* plain_md5,
                              char* layout_md5)
{
    plain_md5[0] = '\0';
    layout_md5[0] = '\0';
    FILE* fp = fopen(path, "rb");
    if (fp == nullptr)
    {
        return -1;
    }
    std::unique_ptr<FILE, decltype(&fclose)> closer(fp, &fclose);
    Digest plain = newMd5();
    Digest layout = newMd5();
    if (!plain || !layout)
    {
        return -1;
    }
    char block[4096];
    bool inserted = false;
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, fp)) > 0)
    {
        EVP_DigestUpdate(plain.get(), block, got);
        size_t start = 0;
        if (!inserted)
        {
            // While no newline has turned up, whole blocks go to both digests and the search goes
            // on in the next block, so a first line longer than 4096 bytes works too.
            const void* newline = memchr(block, '\n', got);
            if (newline == nullptr)
            {
                EVP_DigestUpdate(layout.get(), block, got);
                continue;
            }
            // For a block starting with #web and a newline, the newline is at index 4 and start is
            // 5: five bytes go in, then the entry, then the block from index 5 on.
            start = static_cast<size_t>(static_cast<const char*>(newline) - block) + 1;
            EVP_DigestUpdate(layout.get(), block, start);
            char header[64];
            const int size = snprintf(header, sizeof header, "!%ld ar.conf\n", static_cast<long>(ar_length));
            EVP_DigestUpdate(layout.get(), header, static_cast<size_t>(size));
            EVP_DigestUpdate(layout.get(), ar_conf, ar_length);
            inserted = true;
        }
        EVP_DigestUpdate(layout.get(), block + start, got - start);
    }
    // A file without a newline has no place for the entry and counts as failed. Both outputs are
    // emptied together, so the caller does not get one sum without the other.
    if (ferror(fp) || !inserted || !finish(plain.get(), plain_md5) || !finish(layout.get(), layout_md5))
    {
        plain_md5[0] = '\0';
        layout_md5[0] = '\0';
        return -1;
    }
    return 0;
}

// Keeps legacy_sum in step with merged_sum. The two basis fields record which merged sum and which
// ar.conf it was computed from, and the file is read again when either differs.
void refresh_legacy_merged_sum(shared_group_t* group, const char* base_dir, const char* dir_name)
{
    if (group->merged_sum[0] == '\0' || g_staged.content == nullptr)
    {
        group->legacy_sum[0] = '\0';
        group->legacy_basis_merged[0] = '\0';
        group->legacy_basis_ar[0] = '\0';
        return;
    }
    if (strcmp(group->legacy_basis_merged, group->merged_sum) == 0 && strcmp(group->legacy_basis_ar, g_staged.md5) == 0)
    {
        return;
    }
    char path[4097];
    snprintf(path, sizeof path, "%s/%s/%s", base_dir, dir_name, SHARED_FILE_NAME);
    char plain[33];
    char layout[33];
    // The plain sum must equal the group's merged sum: it shows that the bytes just read are the
    // ones merged_sum describes. Otherwise the layout sum would belong to other content.
    if (legacy_merged_sum_compute(path, g_staged.content, g_staged.length, plain, layout) == 0
        && strcmp(plain, group->merged_sum) == 0)
    {
        memcpy(group->legacy_sum, layout, sizeof layout);
        memcpy(group->legacy_basis_merged, group->merged_sum, sizeof group->legacy_basis_merged);
        memcpy(group->legacy_basis_ar, g_staged.md5, sizeof group->legacy_basis_ar);
        return;
    }
    mdebug2("Could not compute the 4.x layout sum of '%s'.", path);
    // With the basis emptied, the next refresh finds no match and computes again instead of
    // keeping the failure.
    group->legacy_sum[0] = '\0';
    group->legacy_basis_merged[0] = '\0';
    group->legacy_basis_ar[0] = '\0';
}

// Also sets the result back to 2, so the next load logs again.
void TEST_legacy_ar_conf_reset(void)
{
    free(g_staged.content);
    g_staged = Staged {};
}
