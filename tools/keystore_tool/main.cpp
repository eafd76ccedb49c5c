// kelto-manager-keystore's main, which runs the tool.
#include <string>
#include <vector>

#include "keystore_tool/keystoreTool.hpp"

int main(int argc, char** argv)
{
    return keystore_tool::runKeystoreTool(std::vector<std::string>(argv + 1, argv + argc));
}
