// The options of the internal-options file that no daemon reads: the names looked up,
// the daemon that answers for each section, and the report of the rest.
#include <shared/unread_options.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>


#include <options_file/optionsFile.hpp>
#include <shared/debug_op.h>
#include <text/closestName.hpp>

namespace
{
struct Section
{
    const char* name;
    const char* program;
};

// The daemon that reads all of a section's options at its start. Others read a
// few of them too (enrolld some of portald's), which their owner reads as well.
constexpr Section kSections[] = {
    {"kelto", "kelto-manager-db"},
    {"kelto_db", "kelto-manager-db"},
    {"auth", "kelto-manager-enrolld"},
    {"enrolld", "kelto-manager-enrolld"},
    {"verdictd", "kelto-manager-verdictd"},
    {"kelto_modules", "kelto-manager-stationd"},
    {"kelto_database", "kelto-manager-stationd"},
    {"vulnerability-detection", "kelto-manager-stationd"},
    {"portald", "kelto-manager-portald"},
    {"fim", "kelto-manager-portald"},
    {"syscollector", "kelto-manager-portald"},
    {"sca", "kelto-manager-portald"},
};
// The one that names the lines of a section none answers for.
constexpr std::string_view kStrayOwner = "kelto-manager-db";

std::mutex g_mutex;
std::set<std::string>& readNames()
{
    static std::set<std::string> names;
    return names;
}

std::string& readPath()
{
    static std::string path;
    return path;
}

const Section* sectionNamed(std::string_view name)
{
    for (const auto& section : kSections)
    {
        if (name == section.name)
        {
            return &section;
        }
    }
    return nullptr;
}

struct Line
{
    std::string section;
    std::string option;
};

// The section.option lines of the file, as _read_file reads them.
std::vector<Line> fileLines(const char* path)
{
    std::vector<Line> lines;
    for (auto& line : options_file::read(path, options_file::kManagerOwner).lines)
    {
        lines.push_back({std::move(line.section), std::move(line.option)});
    }
    return lines;
}

// "; did you mean '<prefix><closest>'?", or nothing when no known name is alike.
std::string guess(const std::string& name, const std::vector<std::string>& known, const std::string& prefix)
{
    const auto closest = base::utils::closestName(name, known);
    return closest.empty() ? std::string {} : "; did you mean '" + prefix + closest + "'?";
}

// The options of a section that were looked up.
std::vector<std::string> readIn(const std::set<std::string>& read, const std::string& section)
{
    std::vector<std::string> known;
    const auto prefix = section + ".";
    for (const auto& name : read)
    {
        if (name.starts_with(prefix))
        {
            known.push_back(name.substr(prefix.size()));
        }
    }
    return known;
}
} // namespace

void w_note_option_read(const char* path, const char* section, const char* option)
{
    std::lock_guard lock(g_mutex);
    readPath() = path;
    readNames().insert(std::string(section) + "." + option);
}

int w_report_unread_options(const char* program, int as_error)
{
    std::set<std::string> read;
    std::string file;
    {
        std::lock_guard lock(g_mutex);
        read = readNames();
        file = readPath();
    }
    if (file.empty())
    {
        return 0;
    }
    const char* path = file.c_str();
    std::vector<std::string> sections;
    for (const auto& section : kSections)
    {
        sections.emplace_back(section.name);
    }
    int count = 0;
    for (const auto& line : fileLines(path))
    {
        const auto* section = sectionNamed(line.section);
        std::string why;
        if (section == nullptr && program == kStrayOwner)
        {
            why = "no daemon reads its section '" + line.section + "'" + guess(line.section, sections, "");
        }
        else if (section != nullptr && program == std::string_view(section->program)
                 && !read.contains(line.section + "." + line.option))
        {
            why = "no daemon reads it" + guess(line.option, readIn(read, line.section), line.section + ".");
        }
        else
        {
            continue;
        }
        if (as_error)
        {
            merror("Unknown internal option '%s.%s' in %s: %s", line.section.c_str(), line.option.c_str(), path,
                   why.c_str());
        }
        else
        {
            mwarn("Unknown internal option '%s.%s' in %s: %s", line.section.c_str(), line.option.c_str(), path,
                  why.c_str());
        }
        ++count;
    }
    return count;
}
