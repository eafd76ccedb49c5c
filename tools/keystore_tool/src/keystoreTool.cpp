// kelto-manager-keystore: a value read or written in the manager's key store.
#include "keystore_tool/keystoreTool.hpp"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

#include <rocksdb_utils/rocksDBLog.hpp>
#include <vault_server/keystore.hpp>

#include "keystore_tool/cmdLineArgs.hpp"

namespace keystore_tool
{
namespace
{
// Reads or writes one value in the key store. runKeystoreTool installs the log sink, calls run and
// turns exceptions into messages and exit status 1. run settles the home and the arguments, and
// calls dropToManagerUser before it touches the store on either path; a write collects its value
// through valueToWrite before that. LOCK_WAIT goes to both store calls and into the message for a
// timeout.
constexpr std::chrono::milliseconds LOCK_WAIT(30000);
// A value must still fit one answer frame of the key-store socket.
constexpr size_t MAX_VALUE_SIZE = 16 * 1024 * 1024 - 1024;

// Levels 2 to 4 go to standard error, the rest to standard output. vsnprintf cuts a message that
// does not fit the buffer, leaving at most 65535 characters.
void keystoreLogSink(int level, const char*, const char*, int, const char*, const char* format, va_list args)
{
    std::vector<char> text(65536, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    auto& out = (level == 2 || level == 3 || level == 4) ? std::cerr : std::cout;
    out << text.data() << '\n';
}

// The first line without its end; false when the input holds nothing at all.
bool readFirstLine(std::istream& in, std::string& line)
{
    line.clear();
    // Reading from the buffer directly leaves the stream's state flags alone, so the return value
    // is what tells empty input apart. A lone newline returns true with an empty line.
    auto* buffer = in.rdbuf();
    bool readSomething = false;
    for (auto c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc())
    {
        readSomething = true;
        if (c == '\n')
        {
            break;
        }
        // Tested before the append and after the newline check, so a line of exactly
        // MAX_VALUE_SIZE bytes passes and one byte more throws, without reading the rest.
        if (line.size() == MAX_VALUE_SIZE)
        {
            throw std::runtime_error("Value is too long.");
        }
        line.push_back(static_cast<char>(c));
    }
    return readSomething;
}

// Picks the one source of the value: the -v text, else the first line of the -vp file, else the
// first line of standard input. Giving both switches is an error.
std::string valueToWrite(const CmdLineArgs& args)
{
    if (!args.value.empty() && !args.valuePath.empty())
    {
        throw CmdLineArgsException("Invalid arguments.");
    }
    if (!args.value.empty())
    {
        return args.value;
    }
    std::string value;
    if (!args.valuePath.empty())
    {
        std::ifstream file(args.valuePath, std::ios::binary);
        if (!file.is_open())
        {
            throw std::runtime_error("Error opening file.");
        }
        if (!readFirstLine(file, value))
        {
            throw std::runtime_error("Error reading file.");
        }
        return value;
    }
    // An empty first line is refused here just like no input at all.
    if (!readFirstLine(std::cin, value) || value.empty())
    {
        throw std::runtime_error("Error reading from stdin.");
    }
    return value;
}

int run(const std::vector<std::string>& arguments)
{
    const auto home = resolveManagerHome();
    // From here on a relative -vp path is looked up from the home, not from the caller's
    // directory.
    std::filesystem::current_path(home);

    // Must precede parseCmdLineArgs, which would reject a lone -h for its missing -f.
    if (checkKnownOptions(arguments))
    {
        printKeystoreUsage(std::cout);
        return 0;
    }
    const auto args = parseCmdLineArgs(arguments);

    if (args.get)
    {
        if (!args.value.empty() || !args.valuePath.empty())
        {
            throw CmdLineArgsException("-g does not take a value.");
        }
        // A read takes no value file, so nothing here needs the caller's rights any longer.
        dropToManagerUser();
        std::string out;
        Keystore::get(args.columnFamily, args.key, out, LOCK_WAIT);
        // An empty result counts as not set: no output, only the exit status tells.
        if (out.empty())
        {
            return 1;
        }
        std::cout << out << '\n';
        return 0;
    }

    const auto value = valueToWrite(args);
    // Only now: a value file readable by root alone can still be given.
    dropToManagerUser();
    Keystore::put(args.columnFamily, args.key, value, LOCK_WAIT);
    return 0;
}
} // namespace

void printKeystoreUsage(std::ostream& out)
{
    out << "\nUsage: kelto-manager-keystore <option(s)>\n"
        << "Options:\n"
        << "\t-h \t\t\tShow this help message\n"
        << "\t-f COLUMN_FAMILY\tSpecifies the target column family for the insertion.\n"
        << "\t-k KEY\t\t\tSpecifies the key for the key-value pair.\n"
        << "\t-v VALUE\t\tSpecifies the value associated with the key. Only use one value option at the time.\n"
        << "\t-vp VALUE_PATH\t\tPath to a file containing the value to read (single line). Only use one value "
           "option at the time.\n"
        << "\tNOTE: if both value parameters are empty, stdin will be read.\n"
        << "\t-g \t\t\tPrint the value of the key instead of writing one, and exit non-zero when it is not set.\n"
        << "\nExample:"
        << "\n\t./kelto-manager-keystore -f indexer -k username -v kelto-manager\n"
        << "\n\t./kelto-manager-keystore -f indexer -k password -vp /path/to/file.txt\n"
        << "\n\t./kelto-manager-keystore -f indexer -k password < /path/to/file.txt\n"
        << "\n\techo 'ExamplePassw0rd' | ./kelto-manager-keystore -f indexer -k password\n"
        << "\n\tcat /path/to/file.txt | ./kelto-manager-keystore -f indexer -k password\n"
        << "\n\t./kelto-manager-keystore -f indexer -k password -g\n"
        << std::endl;
}

int runKeystoreTool(const std::vector<std::string>& arguments)
{
    Utils::setRocksDBLogFunction(keystoreLogSink);
    try
    {
        return run(arguments);
    }
    catch (const KeystoreLockTimeout&)
    {
        // 30000 ms divided by 1000 is shown as 30 s.
        std::cerr << "The keystore is busy: other Kelto processes kept it locked for " << LOCK_WAIT.count() / 1000
                  << " s. Nothing was read or written. Run the command again.\n";
    }
    catch (const CmdLineArgsException& e)
    {
        // This type derives from std::exception, so its handler must stand before the general one,
        // or the usage would not be printed.
        std::cerr << e.what() << '\n';
        printKeystoreUsage(std::cout);
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << '\n';
    }
    return 1;
}
} // namespace keystore_tool
