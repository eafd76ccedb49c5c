// A PID file's name under the run folder written by hand: refused.
#include <cstdio>
void pidName(char* out, unsigned size, const char* program) { std::snprintf(out, size, "var/run/%s-", program); }
