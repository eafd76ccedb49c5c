/* UNIT_GUARD_H */
#ifndef UNIT_GUARD_H
#define UNIT_GUARD_H
// A header whose only opening comment is its guard's name.

int unit_guarded(void);

#endif
