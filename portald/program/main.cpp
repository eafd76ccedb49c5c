// kelto-manager-portald: the agent-communication daemon with its module library.
#include <portald/startup.h>

#include "module_binding.h"

int main(int argc, char** argv)
{
    return portald_main(argc, argv, &portald_module_library);
}
