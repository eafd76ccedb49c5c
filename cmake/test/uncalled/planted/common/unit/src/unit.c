// The unit's C functions and a planted caller of a listed one.
#include <unit/unit.h>

int unit_listed(void) { return 1; }
int unit_forgotten(void) { return 2; }
int unit_untested(void) { return 3; }
int unit_wrong_test(void) { return 4; }

int unit_caller(void)
{
    return unit_listed() + 1;
}
