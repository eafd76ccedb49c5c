// kelto-manager-enrolld: the enrollment daemon.
#include <tv_enroll/enrolld_main.h>

int main(int argc, char** argv)
{
    return enrolld_main(argc, argv);
}
