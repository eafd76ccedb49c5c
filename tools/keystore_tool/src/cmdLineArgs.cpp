// kelto-manager-keystore's switches checked and parsed.
#include "keystore_tool/cmdLineArgs.hpp"

#include <algorithm>
#include <array>

namespace keystore_tool
{
namespace
{
// Checks and reads the switches in separate passes over the same arguments. checkKnownOptions must
// come first, since switchValue and parseCmdLineArgs pass over words they do not know. Each pass
// skips the argument behind a switch listed here, so '-v -g' stores '-g' as the value and leaves
// get false; a new switch with a value belongs in this list.
constexpr std::array<const char*, 4> OPTIONS_WITH_VALUE {"-f", "-k", "-v", "-vp"};

bool takesValue(const std::string& argument)
{
    return std::find(OPTIONS_WITH_VALUE.begin(), OPTIONS_WITH_VALUE.end(), argument) != OPTIONS_WITH_VALUE.end();
}
} // namespace

// The first deciding argument wins: '-h -x' asks for the usage, '-x -h' throws.
bool checkKnownOptions(const std::vector<std::string>& arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "-h")
        {
            return true;
        }
        if (takesValue(arguments[i]))
        {
            ++i;
        }
        else if (arguments[i] != "-g")
        {
            throw CmdLineArgsException("Unknown option: " + arguments[i]);
        }
    }
    return false;
}

std::string switchValue(const std::vector<std::string>& arguments, const std::string& name, bool required)
{
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == name)
        {
            // A switch in last place counts as absent, which is an error only if it is required.
            if (i + 1 >= arguments.size())
            {
                break;
            }
            if (arguments[i + 1].empty())
            {
                // An explicit empty value throws, so an empty result means that an optional switch
                // had no value.
                throw CmdLineArgsException("Switch value: " + name + " is empty.");
            }
            return arguments[i + 1];
        }
        if (takesValue(arguments[i]))
        {
            ++i;
        }
    }
    if (required)
    {
        throw CmdLineArgsException("Switch value: " + name + " not found.");
    }
    return {};
}

CmdLineArgs parseCmdLineArgs(const std::vector<std::string>& arguments)
{
    CmdLineArgs args;
    args.columnFamily = switchValue(arguments, "-f", true);
    args.key = switchValue(arguments, "-k", true);
    args.value = switchValue(arguments, "-v", false);
    args.valuePath = switchValue(arguments, "-vp", false);
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "-g")
        {
            args.get = true;
        }
        else if (takesValue(arguments[i]))
        {
            ++i;
        }
    }
    return args;
}
} // namespace keystore_tool
