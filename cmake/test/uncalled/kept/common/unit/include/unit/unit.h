// The unit's C functions: called, reached by a macro or a pointer, listed, or a seam.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int unit_listed(int value);
int unit_called(int value);
int unit_by_macro(int value);
int unit_by_pointer(int value);
// unit_only_named: a comment and a text that name a function call nothing.
int unit_only_named(int value);
int unit_kit_only(int value);
// The host finds it by the name its version script exports.
void unit_module_stop(void);
// Called by the module's export.
void unit_stop_count(void);
// Tests start the count again.
void TEST_unit_reset(void);

// The product's one entry.
int unit_run(int value);

#ifdef __cplusplus
}
#endif

#define UNIT_TWICE(v) unit_by_macro(unit_by_macro(v))
