// The kept fixture's program: calls by name, by a macro and through an interface.
#include <unit/counter.hpp>
#include <unit/unit.h>

int main()
{
    unit::Counter counter;
    unit::touch(counter);
    return unit_run(1) + UNIT_TWICE(2) > 0 ? 0 : 1;
}
