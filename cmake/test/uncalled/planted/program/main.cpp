// The planted fixture's program: calls a listed function, one size of two, and
// with PLANT_SEAM_CALL a seam.
#include <unit/containers.hpp>
#include <unit/unit.h>

int main()
{
    unit::Bag bag;
#ifdef PLANT_SEAM_CALL
    TEST_unit_seam();
#endif
    return unit_caller() + bag.size() > 0 ? 0 : 1;
}
