// A test of the unit's counter that opens with what it tests: a test passes too.
#include <unit/planted.h>

int main()
{
    return unit_planted() == 1 ? 0 : 1;
}
