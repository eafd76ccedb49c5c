/*
 * The unit's C side, opened by a block comment whose words start on the
 * line after its mark.
 */
#include <unit/guard.h>

int unit_block(void)
{
    return unit_guarded();
}
