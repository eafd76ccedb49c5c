// The unit's C functions and the product's calls of them.
#include <unit/unit.h>

static int count;

int unit_listed(int value) { return value + 1; }
int unit_called(int value) { return value + 2; }
int unit_by_macro(int value) { return value + 3; }
int unit_by_pointer(int value) { return value + 4; }
int unit_only_named(int value) { return value + 5; }
int unit_kit_only(int value) { return value + 6; }
void TEST_unit_reset(void) { count = 0; }
void unit_stop_count(void) { count = -1; }

static int (*const pick)(int) = unit_by_pointer;

static const char* const label = "unit_only_named";

int unit_run(int value)
{
    // The total carries over between calls: from 0, unit_run(1) makes count 3, pick returns 7 and
    // the non-empty label adds 1, giving 8; a second unit_run(1) gives 11.
    count += unit_called(value);
    return pick(count) + (label[0] != 0);
}
