// kelto-manager-keystore's command line: its switches and errors.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace keystore_tool
{
// A command line the tool cannot run; the usage follows its message.
class CmdLineArgsException : public std::exception
{
public:
    explicit CmdLineArgsException(std::string message)
        : m_message(std::move(message))
    {
    }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

struct CmdLineArgs
{
    std::string columnFamily;
    std::string key;
    std::string value;
    std::string valuePath;
    bool get = false;
};

// Whether the arguments (without the program name) ask for the usage; throws on an unknown option.
bool checkKnownOptions(const std::vector<std::string>& arguments);

// The value of a switch: empty when an optional switch is absent or last.
std::string switchValue(const std::vector<std::string>& arguments, const std::string& name, bool required);

// The whole command line once checkKnownOptions has passed it.
CmdLineArgs parseCmdLineArgs(const std::vector<std::string>& arguments);
} // namespace keystore_tool
