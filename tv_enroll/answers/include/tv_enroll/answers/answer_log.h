// AnswerLog of answer_log.cpp, under the enrollment and rotation retry stores.
#pragma once
// Answers that their requester may ask for again after enrolld restarted: one
// line per answer, on disk before the answer goes out. The lines hold what
// client.keys and the identity journal hold (mode 0640); the file is rewritten
// with the live answers only at start and when dead ones pile up.
#include <cstddef>
#include <string>
#include <vector>

class AnswerLog
{
public:
    explicit AnswerLog(const char* path);
    // Every line of the file, oldest first; none when it is missing or unreadable.
    std::vector<std::string> read();
    // Appends the line, under the caller's lock; false, after a warning, when it could not.
    bool append(const std::string& line);
    // Flushes what was appended to the disk, outside the caller's lock so that
    // concurrent answers share the flush; false, after a warning, when it could not.
    bool sync() const;
    // True once the file holds many more lines than the live answers.
    bool due(size_t live) const;
    // The file replaced by these lines; false, after a warning, when it could not.
    bool rewrite(const std::vector<std::string>& lines);

private:
    const char* m_path;
    size_t m_lines = 0;
};

typedef struct cJSON cJSON;

// Overwrites the text with zero bytes (lines and records holding keys).
void answer_log_wipe(std::string& text);
// The record printed as one line; the record is wiped and deleted.
std::string answer_log_line(cJSON* record);
// Wipes the record's string values and deletes it (null: nothing).
void answer_log_free(cJSON* record);
// A member's text, "" when it is missing or not a string.
std::string answer_log_text(const cJSON* record, const char* member);
