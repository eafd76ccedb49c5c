/*
 * Hands the command line to verdictd::runEngine and exits with the status it returns.
 */
#include <verdictd/engine.hpp>

int main(int argc, char* argv[])
{
    return verdictd::runEngine(argc, argv);
}
