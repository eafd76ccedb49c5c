// kelto-manager-conf's main, which runs its command line.
#include <iostream>
#include <string>
#include <vector>

#include <conf_tool/conf_tool.hpp>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return conf_tool::run(arguments, std::cout, std::cerr);
}
