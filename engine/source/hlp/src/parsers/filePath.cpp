// The "file" parser: splits a Unix or Windows path into drive letter, path, name
// and lower-cased extension.
#include <hlp/parsers/filePath.hpp>

#include <memory>
#include <stdexcept>

namespace hlp::parsers
{
namespace
{
// Components of a matched path; views into it except the lowered extension.
struct FilePath
{
    char driveLetter {'\0'}; // '\0': none
    std::string_view path;
    std::string_view name;
    std::string ext;
};

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

FilePath splitFilePath(std::string_view text, char separator)
{
    FilePath parts;
    // A drive is a letter and a colon opening a backslash path (c:\ gives C).
    if (separator == '\\' && text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':')
    {
        parts.driveLetter = static_cast<char>(text[0] & ~0x20);
    }

    const auto last = text.rfind(separator);
    if (last == std::string_view::npos)
    {
        parts.path = text;
        parts.name = text;
    }
    else
    {
        parts.path = text.substr(0, last == 0 ? 1 : last);
        parts.name = text.substr(last + 1);
    }

    if (const auto dot = parts.name.rfind('.'); dot != std::string_view::npos)
    {
        parts.ext = parts.name.substr(dot + 1);
        for (auto& c : parts.ext)
        {
            if (c >= 'A' && c <= 'Z')
            {
                c = static_cast<char>(c + ('a' - 'A'));
            }
        }
    }
    return parts;
}

// The four paths under the target, joined once when the parser is built.
struct Targets
{
    parser::FieldPath driveLetter;
    parser::FieldPath ext;
    parser::FieldPath name;
    parser::FieldPath path;
};

parser::Mapper getMapper(FilePath parts, const Targets& targets)
{
    return [parts = std::move(parts), targets = &targets](json::PathWriter& writer)
    {
        if (parts.driveLetter != '\0')
        {
            writer.setString(std::string_view(&parts.driveLetter, 1), targets->driveLetter);
        }
        writer.setString(parts.ext, targets->ext);
        writer.setString(parts.name, targets->name);
        writer.setString(parts.path, targets->path);
    };
}

parser::SemParser getSemParser(const std::string& target)
{
    auto targets = std::make_shared<const Targets>(
        Targets {parser::FieldPath(target + "/drive_letter"),
                 parser::FieldPath(target + "/ext"),
                 parser::FieldPath(target + "/name"),
                 parser::FieldPath(target + "/path")});
    return [targets](std::string_view text, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
    {
        const char separator = text.find('\\') != std::string_view::npos ? '\\' : '/';
        return getMapper(splitFilePath(text, separator), *targets);
    };
}
} // namespace

parser::Parser getFilePathParser(const Params& params)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("File parser needs a stop string");
    }
    if (!params.options.empty())
    {
        throw std::runtime_error("File parser does not support any options");
    }
    auto semParser = params.targetField.empty() ? parser::noSemParser() : getSemParser(params.targetField);
    return parser::fieldParser(params.name, syntax::parsers::toEndTokens(params.endTokens), std::move(semParser));
}
} // namespace hlp::parsers
