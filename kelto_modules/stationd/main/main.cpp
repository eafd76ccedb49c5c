#include <stationd/startup.h>

int main(int argc, char** argv)
{
    km_main(argc, argv);
}
