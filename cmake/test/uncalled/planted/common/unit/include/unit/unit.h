// The unit's C functions, one planted fault each.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int unit_listed(void);
int unit_forgotten(void);
int unit_untested(void);
int unit_wrong_test(void);
// Reached from a listed function only.
int unit_behind_listed(void);
// The product's entry.
int unit_caller(void);
// Tests alone may call it.
void TEST_unit_seam(void);

#ifdef __cplusplus
}
#endif
