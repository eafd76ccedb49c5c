// Parses the engine daemon's options and writes its usage text and version banner.
#include <verdictd/commandLine.hpp>

#include <ostream>

#include <unistd.h>

#include <fmt/format.h>

namespace verdictd
{
std::variant<CommandLine, int> parseCommandLine(int argc, char* argv[], std::ostream& out, std::ostream& err)
{
    CommandLine parsed;
    // A process can be started with no arguments or a null first one; the fixed name then stands
    // in the usage text.
    const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "kelto-manager-verdictd";
    // 0 restarts the C library's scan; "+" stops at the first non-option instead of permuting.
    optind = 0;
    int option = 0;
    // For "-f -dd x -t" the scan sets foreground, counts debugCount to 2 and stops at "x", so test
    // stays false.
    while ((option = ::getopt(argc, argv, "+ftdhV")) != -1)
    {
        switch (option)
        {
            case 'f': parsed.foreground = true; break;
            case 't': parsed.test = true; break;
            case 'd': ++parsed.debugCount; break;
            // Returning from inside the loop leaves later options unread: "-h -x" prints the help
            // and gives status 0.
            case 'h': out << usageText(program) << std::flush; return 0;
            case 'V': err << versionBanner() << std::flush; return 0;
            // getopt answers '?' for an option outside the list, which lands here and gives status
            // 1.
            default: err << usageText(program) << std::flush; return 1;
        }
    }
    return parsed;
}

std::string usageText(std::string_view program)
{
    return fmt::format("Usage: {} [options]\n"
                       "Options:\n"
                       "  -f    Run in foreground (do not daemonize)\n"
                       "  -t    Test configuration\n"
                       "  -d    Run in debug mode. This option may be repeated to increase the verbosity of the "
                       "debug messages.\n"
                       "  -h    Show this help message and exit\n"
                       "  -V    Print the version and exit\n",
                       program);
}

std::string versionBanner()
{
    // The pieces are joined at compile time, so KELTO_VERSION must be defined as a string literal.
    return " \nKelto v" KELTO_VERSION " - Kelto Inc.\n \n";
}
} // namespace verdictd
