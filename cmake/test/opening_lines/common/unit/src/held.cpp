

// The unit's counter, opened by two lines after blank ones: the shape of a
// source the check lets pass.
#include <unit/planted.h>

int unit_count(void)
{
    return unit_planted() + 1;
}
