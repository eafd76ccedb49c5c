#include <unit/planted.h>
// A test under tests/ that opens with an include: tests are read like products.

int main()
{
    return unit_planted() == 1 ? 0 : 1;
}
