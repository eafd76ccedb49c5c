static int unit_calls;
/* A C source that opens with a declaration, not with a comment. */

int unit_guarded(void)
{
    return ++unit_calls;
}
