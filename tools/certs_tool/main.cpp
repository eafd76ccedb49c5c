// kelto-manager-certs' main, which runs the command line.
#include <exception>
#include <iostream>

#include "certs_tool/cli.hpp"

int main(int argc, char** argv)
{
    try
    {
        return manager_certs::runCli(argc, argv);
    }
    catch (const std::exception& error)
    {
        std::cerr << "kelto-manager-certs: " << error.what() << '\n';
        return 2;
    }
}
