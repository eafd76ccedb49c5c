// The unit's C functions and a planted caller of a listed one.
#include <unit/unit.h>

int unit_listed(void) { return 1; }
int unit_forgotten(void) { return 2; }
int unit_behind_listed(void) { return 5; }
int unit_untested(void) { return 3 + unit_behind_listed(); }
int unit_wrong_test(void) { return 4; }
void TEST_unit_seam(void) {}

int unit_caller(void)
{
    return unit_listed() + 1;
}
