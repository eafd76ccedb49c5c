// A test kit's helper: what it calls has no caller in the product.
#include <unit/unit.h>

int kit_value()
{
    return unit_kit_only(0);
}
