// The file of answers that may be asked for again (see answer_log.h).
#include <tv_enroll/answers/answer_log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <replacing_file/replace_file.h>
#include <shared/debug_op.h>
#include <whole_write/appendLine.hpp>
#include <whole_write/writeWhole.hpp>

namespace
{
// A file past this is not read: its answers are simply not given again.
constexpr off_t kMaxBytes = 16 * 1024 * 1024;
// Dead lines are left in the file up to twice the live ones, and at least this many.
constexpr size_t kSlack = 1024;
} // namespace

void answer_log_wipe(std::string& text)
{
    // The length is kept: a 40-character text becomes 40 zero bytes.
    OPENSSL_cleanse(text.data(), text.size());
}

std::string answer_log_line(cJSON* record)
{
    char* printed = record ? cJSON_PrintUnformatted(record) : nullptr;
    std::string line = printed ? printed : "";
    if (printed)
    {
        // The printed text is a second copy of the keys, so it is cleared before its memory goes
        // back.
        OPENSSL_cleanse(printed, strlen(printed));
        cJSON_free(printed);
    }
    answer_log_free(record);
    return line;
}

void answer_log_free(cJSON* record)
{
    const cJSON* member = nullptr;
    // Only direct members are visited, which suffices for flat records; strings in a nested object
    // would be freed unwiped.
    cJSON_ArrayForEach(member, record)
    {
        if (cJSON_IsString(member))
        {
            OPENSSL_cleanse(member->valuestring, strlen(member->valuestring));
        }
    }
    cJSON_Delete(record);
}

std::string answer_log_text(const cJSON* record, const char* member)
{
    // A line that did not parse gives a null record, which ends up as "" here too, so callers need
    // no check of their own.
    const cJSON* item = cJSON_GetObjectItem(record, member);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// Keeps the pointer, not a copy: the path text must outlive the log.
AnswerLog::AnswerLog(const char* path)
    : m_path(path)
{
}

std::vector<std::string> AnswerLog::read()
{
    std::vector<std::string> lines;
    FILE* fp = fopen(m_path, "re");
    if (!fp)
    {
        // A missing file is normal before the first answer, so it passes without a warning.
        if (errno != ENOENT)
        {
            mwarn("Could not read '%s': %s. Answers given before the restart will not be given again.", m_path,
                  strerror(errno));
        }
        return lines;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || st.st_size > kMaxBytes)
    {
        mwarn("'%s' is past %ld bytes: it is not read, and answers given before the restart will not be given again.",
              m_path, static_cast<long>(kMaxBytes));
        fclose(fp);
        return lines;
    }
    char* line = nullptr;
    size_t size = 0;
    ssize_t got;
    while ((got = getline(&line, &size, fp)) > 0)
    {
        // The newline is dropped, so "ab\n" (got 3) is stored as 2 characters; a last line cut
        // before its newline is kept whole.
        lines.emplace_back(line, line[got - 1] == '\n' ? got - 1 : got);
    }
    if (line)
    {
        // One buffer serves all lines, and a short line leaves the tail of a longer one behind,
        // hence the whole allocation is wiped.
        OPENSSL_cleanse(line, size);
        free(line);
    }
    fclose(fp);
    m_lines = lines.size();
    return lines;
}

bool AnswerLog::append(const std::string& line)
{
    // Read too: a record a full disk cut is ended before this one, which would go lost with it.
    const int fd = open(m_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    const bool written = fd >= 0 && appendLine(fd, line);
    // Saved before close(), which may change errno ahead of the warning.
    const int error = errno;
    if (fd >= 0)
    {
        close(fd);
    }
    if (!written)
    {
        mwarn("Could not record an answer in '%s': %s. The request is refused, to be asked again.", m_path,
              strerror(error));
        return false;
    }
    ++m_lines;
    return true;
}

bool AnswerLog::sync() const
{
    // A rewrite meanwhile replaced the file with one already flushed that holds the line.
    const int fd = open(m_path, O_RDONLY | O_CLOEXEC);
    // Flushing through a new descriptor also covers data written through the one append() closed.
    // Only m_path is used, so no lock is needed.
    const bool synced = fd >= 0 && fdatasync(fd) == 0;
    if (!synced)
    {
        mwarn("Could not flush '%s' to the disk: %s.", m_path, strerror(errno));
    }
    if (fd >= 0)
    {
        close(fd);
    }
    return synced;
}

bool AnswerLog::due(size_t live) const
{
    // With 100 live answers the limit is 2 * 100 + 1024 = 1224, so the 1225th line makes a rewrite
    // due.
    return m_lines > 2 * live + kSlack;
}

bool AnswerLog::rewrite(const std::vector<std::string>& lines)
{
    w_replace_t file {};
    bool written = w_replace_open(m_path, 0640, &file) == 0;
    // Stops at the first failed write; with no lines the loop is skipped and an empty file is
    // committed.
    for (size_t i = 0; written && i < lines.size(); ++i)
    {
        std::string text = lines[i] + "\n";
        written = writeWhole(w_replace_fd(&file), text);
        answer_log_wipe(text);
    }
    if (!written)
    {
        const int error = errno;
        w_replace_abort(&file);
        mwarn("Could not rewrite '%s': %s.", m_path, strerror(error));
        return false;
    }
    if (w_replace_commit(&file) != 0)
    {
        mwarn("Could not rewrite '%s': %s.", m_path, strerror(errno));
        return false;
    }
    // Set only after the commit: a failed rewrite keeps the old count, so due() can ask for
    // another at the next append.
    m_lines = lines.size();
    return true;
}
