// The internal-options file as every daemon reads it: its section.option=value
// lines, and each problem that makes the file unfit, named with file and line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace options_file
{
struct Line
{
    std::string section;
    std::string option;
    std::string value;
    size_t number {0}; // 1-based, blank and comment lines counted
};

enum class Status
{
    Read,     // the lines are there; problems may still name some of them
    Missing,  // no file: every option takes its default
    Unopened, // it exists but cannot be opened (error holds errno)
    Refused,  // a link, a second hard link, a foreign owner, writable by group or others, too large
};

struct Reading
{
    Status status {Status::Missing};
    int error {0};
    // Each section.option once, the first line that sets it, in file order.
    std::vector<Line> lines;
    // Texts that name the file, the line and what is wrong: a malformed line,
    // an option set twice (both lines), or why the whole file is refused.
    std::vector<std::string> problems;

    const Line* find(std::string_view section, std::string_view option) const;
};

// The owner a manager's daemon takes besides root: none. A daemon reads the file as root at
// its start and again as the service user once it has dropped to it, and the check runs as that
// user: each takes exactly what a start as root takes.
constexpr uid_t kManagerOwner = 0;

// The rules, one for every reader:
// - the file is opened without following a link, and must be a lone regular
//   file owned by root or expectedOwner, writable by neither group nor others;
// - a line blank, or whose first non-blank character is "#", is a comment;
// - every other line is section.option=value (the section ends at the first
//   ".", the option at the first "=" after it, both trimmed of blanks); a line
//   without them is a problem;
// - the value is cut at the first "#" not escaped by a backslash, trimmed,
//   unescaped ("\#", "\\", "\"", "\'") and stripped of one pair of matching quotes;
// - a section.option set on a second line is a problem naming both lines.
Reading read(const std::string& path, uid_t expectedOwner);

// The text of an open failure, as the engine has always logged it.
std::string openFailure(const std::string& path, int error);
} // namespace options_file
