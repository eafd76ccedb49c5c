// The unit's C functions, one planted fault each.
#pragma once

int unit_listed(void);
int unit_forgotten(void);
int unit_untested(void);
int unit_wrong_test(void);
