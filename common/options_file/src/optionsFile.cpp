// Reads the internal-options file once, by the rules every daemon shares: the
// file's owner, mode and links, comments, and one line per option.
#include <options_file/optionsFile.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <line_format/lineFormat.hpp>

namespace options_file
{
namespace
{
// Turns the options file into a Reading: its lines, and a text for each thing wrong with it. read
// opens the path, checks the open descriptor and only then hands the stream to readLines, which
// cuts it into lines for the Parser. The Parser adds each line either to lines or to problems, or
// skips it as blank or a comment. A bad line does not stop the reading, so one pass names them
// all.
constexpr std::string_view kLineBlanks {" \t\r\n"};
constexpr std::string_view kNameBlanks {" \t"};
// The file holds a few dozen lines; anything far larger is not ours.
constexpr off_t kMaxFileBytes {1024 * 1024};
constexpr size_t kShownBytes {200};

// The result is a view into text, which must outlive it. Text of blanks alone gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
    {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Root is accepted whatever expectedOwner is, so passing 0 leaves root as the only owner.
bool trusted(const struct stat& status, uid_t expectedOwner)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1
           && (status.st_uid == 0 || status.st_uid == expectedOwner) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The text before the first unescaped "#", a backslash before "#" or before
// itself standing for that character.
std::string beforeComment(std::string_view raw)
{
    std::string kept;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        // Both characters are consumed together, so in a\\#b the second backslash does not escape
        // the "#", which starts a comment. A backslash at the very end is kept.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '#' || raw[i + 1] == '\\'))
        {
            kept.push_back(raw[++i]);
            continue;
        }
        if (raw[i] == '#')
        {
            break;
        }
        kept.push_back(raw[i]);
    }
    return kept;
}

std::string unescaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size() && std::string_view("#\\\"'").find(text[i + 1]) != std::string_view::npos)
        {
            ++i;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string valueOf(std::string_view raw)
{
    // Quotes do not protect a "#", since the comment is cut before they are looked at. The
    // temporary string lives until the end of this statement, long enough for unescaped to copy
    // from the trimmed view.
    auto value = unescaped(trim(beforeComment(raw), kLineBlanks));
    // Blanks inside the quotes stay, because trimming came first. The size check keeps a value of
    // a single quote character from matching itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Sorts the lines of one file into its Reading. It keeps references, so the path and the Reading
// must outlive it.
class Parser
{
public:
    Parser(const std::string& path, Reading& reading)
        : m_path(path)
        , m_reading(reading)
    {
    }

    void line(std::string_view raw, size_t number)
    {
        const auto text = trim(raw, kLineBlanks);
        if (text.empty() || text.front() == '#')
        {
            return;
        }
        const auto dot = text.find('.');
        const auto equals = text.find('=');
        // In a=b.c the "=" comes before the first ".", so there is no section and the line is a
        // problem. In a.b=c=d the first "=" splits, and the value is c=d.
        if (dot == std::string_view::npos || equals == std::string_view::npos || equals < dot)
        {
            m_reading.problems.push_back(m_path + ", line " + std::to_string(number) + ": '"
                                         + base::logging::boundedPrintable(text, kShownBytes)
                                         + "' is not section.option=value");
            return;
        }
        Line parsed {std::string(trim(text.substr(0, dot), kNameBlanks)),
                     std::string(trim(text.substr(dot + 1, equals - dot - 1), kNameBlanks)),
                     valueOf(text.substr(equals + 1)),
                     number};
        // A section holds no ".", as it ends at the first one, so two different pairs cannot join
        // into the same name.
        const auto name = parsed.section + "." + parsed.option;
        // emplace leaves an existing entry alone, so a third setting of the option is also
        // reported against the first line, and the first value stands.
        const auto [first, fresh] = m_seen.emplace(name, number);
        if (!fresh)
        {
            m_reading.problems.push_back(m_path + ", line " + std::to_string(number) + ": '"
                                         + base::logging::boundedPrintable(name, kShownBytes) + "' is set again; line "
                                         + std::to_string(first->second) + " sets it first");
            return;
        }
        m_reading.lines.push_back(std::move(parsed));
    }

private:
    const std::string& m_path;
    Reading& m_reading;
    std::map<std::string, size_t> m_seen;
};

void readLines(std::FILE* stream, const std::string& path, Reading& reading)
{
    Parser parser(path, reading);
    std::string line;
    size_t number = 0;
    // Bounded, in case the file grew since it was checked.
    int c = std::fgetc(stream);
    // budget falls by one per byte. A file of exactly the maximum size is still read whole, and c
    // is then EOF.
    for (off_t budget = kMaxFileBytes; c != EOF && budget > 0; c = std::fgetc(stream), --budget)
    {
        if (c != '\n')
        {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // Every line is numbered before the Parser decides what it is, so the numbers match those
        // of an editor.
        parser.line(line, ++number);
        line.clear();
    }
    // A last line without a newline counts only at the true end of the file. One cut short by the
    // budget or a read error is dropped, since half a value could pass for a whole one.
    if (c == EOF && !line.empty() && !std::ferror(stream))
    {
        parser.line(line, ++number);
    }
}
} // namespace

// The pointer leads into lines, so it holds only while this Reading lives and its lines are not
// changed. Null means that the file does not set the option.
const Line* Reading::find(std::string_view section, std::string_view option) const
{
    for (const auto& line : lines)
    {
        if (line.section == section && line.option == option)
        {
            return &line;
        }
    }
    return nullptr;
}

std::string openFailure(const std::string& path, int error)
{
    return "Cannot open configuration file: " + path + ": " + std::strerror(error);
}

Reading read(const std::string& path, uid_t expectedOwner)
{
    Reading reading;
    // O_NONBLOCK: a named pipe planted at the path must not stall a start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
    {
        // Saved at once, before a later call can change errno.
        reading.error = errno;
        // A missing file is a normal case and adds no problem; other failures to open do.
        reading.status = reading.error == ENOENT ? Status::Missing : Status::Unopened;
        if (reading.status == Status::Unopened)
        {
            reading.problems.push_back(openFailure(path, reading.error));
        }
        return reading;
    }
    struct stat status {};
    // Asks the open descriptor and not the path, so the file checked is the one read even if the
    // path is replaced meanwhile. A failed fstat is refused like a wrong owner.
    const bool lone = ::fstat(fd, &status) == 0 && trusted(status, expectedOwner);
    if (!lone || status.st_size > kMaxFileBytes)
    {
        ::close(fd);
        reading.status = Status::Refused;
        reading.problems.push_back(lone ? "Ignoring configuration file " + path + ": it is larger than "
                                              + std::to_string(kMaxFileBytes) + " bytes"
                                        : "Ignoring configuration file " + path
                                              + ": it must be a lone regular file owned by root, not writable by "
                                                "group or others");
        return reading;
    }
    std::FILE* stream = ::fdopen(fd, "r");
    // Without a stream the descriptor still belongs to this function and must be closed here. Once
    // fdopen succeeds, fclose closes it too.
    if (stream == nullptr)
    {
        reading.error = errno;
        ::close(fd);
        reading.status = Status::Unopened;
        reading.problems.push_back("Cannot read configuration file: " + path);
        return reading;
    }
    reading.status = Status::Read;
    readLines(stream, path, reading);
    std::fclose(stream);
    return reading;
}
} // namespace options_file
