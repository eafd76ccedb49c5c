// The registration-time file of the agents: an agent's line removed, for the
// enrollment daemon and the module host when an agent goes.
#include <tv_crypto/agent_identity.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <shared/debug_op.h>
#include <shared/file_copy.h>

namespace
{
// Removes one agent's lines from the registration-time file by writing the others to a temporary
// file and moving that over the original. copy_timestamps_without does the filtering and reports
// read and write errors; TV_RemoveAgentTimestamp owns the files and makes the replacement only
// after copy, sync and close have all succeeded.
constexpr const char* kReadError = "(1115): Could not read from file '%s' due to [(%d)-(%s)].";
constexpr const char* kWriteError = "(1110): Could not write file '%s' due to [(%d)-(%s)].";

// Compares the whole first field, length included, so id "001" does not match a line starting
// "0011 ". A line without a blank is dropped.
bool keepLine(const char* line, const char* id)
{
    const char* blank = strchr(line, ' ');
    if (blank == nullptr)
    {
        return false;
    }
    const size_t length = static_cast<size_t>(blank - line);
    return length != strlen(id) || strncmp(line, id, length) != 0;
}
} // namespace

int copy_timestamps_without(FILE* input, FILE* output, const char* id)
{
    char buffer[KEYS_LINE_SIZE];
    // A line longer than the buffer arrives in pieces: the first decides for all.
    bool inLine = false;
    bool keep = false;
    while (fgets(buffer, sizeof buffer, input) != nullptr)
    {
        if (!inLine)
        {
            keep = keepLine(buffer, id);
        }
        const size_t length = strlen(buffer);
        // A piece without a newline means the same line goes on. A line of 3000 characters comes
        // as 2047 and then the rest, and the rest must not be judged by its own first word.
        inLine = length > 0 && buffer[length - 1] != '\n';
        if (keep && fputs(buffer, output) == EOF)
        {
            merror(kWriteError, KEYS_TIMESTAMP_FILE, errno, strerror(errno));
            return -1;
        }
    }
    // fgets returns null both at the end and on an error; without this test a partly read file
    // would pass for a complete copy.
    if (ferror(input))
    {
        merror(kReadError, KEYS_TIMESTAMP_FILE, errno, strerror(errno));
        return -1;
    }
    // Brings out write errors still hidden in the stream's buffer, and hands the data to the
    // system so that the caller's fsync covers it.
    if (fflush(output) != 0)
    {
        merror(kWriteError, KEYS_TIMESTAMP_FILE, errno, strerror(errno));
        return -1;
    }
    return 0;
}

void TV_RemoveAgentTimestamp(const char* id)
{
    if (id == nullptr)
    {
        return;
    }
    FILE* input = fopen(KEYS_TIMESTAMP_FILE, "r");
    if (input == nullptr)
    {
        return;
    }
    temp_file_t temp {};
    if (TempFile(&temp, KEYS_TIMESTAMP_FILE, 0) != 0)
    {
        merror("Couldn't open timestamp file.");
        fclose(input);
        return;
    }
    int result = copy_timestamps_without(input, temp.fp, id);
    // The copy reaches the disk before it replaces the only other one.
    if (result == 0 && fsync(fileno(temp.fp)) != 0)
    {
        merror(kWriteError, KEYS_TIMESTAMP_FILE, errno, strerror(errno));
        result = -1;
    }
    fclose(input);
    // Closed on failure too; a close error is logged only if nothing was reported before.
    if (fclose(temp.fp) != 0)
    {
        if (result == 0)
        {
            merror(kWriteError, KEYS_TIMESTAMP_FILE, errno, strerror(errno));
        }
        result = -1;
    }
    if (result != 0 || TV_MoveFile(temp.name, KEYS_TIMESTAMP_FILE) != 0)
    {
        unlink(temp.name);
    }
    free(temp.name);
}
