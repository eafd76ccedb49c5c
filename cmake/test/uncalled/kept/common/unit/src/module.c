// The kept fixture's module: its one export, found by its host by name.
#include <unit/unit.h>

void unit_module_stop(void) { unit_stop_count(); }
