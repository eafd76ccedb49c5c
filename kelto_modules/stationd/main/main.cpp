// kelto-manager-stationd's main, which hands over to the module host's start-up.
#include <stationd/startup.h>

int main(int argc, char** argv)
{
    km_main(argc, argv);
}
